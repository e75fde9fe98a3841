// One frame: the summary panel above the table panel, drawn from the locked state; the storage
// it is drawn in; and the page the keys move by on a terminal of a given size, asked of that
// same layout.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "data/app.hpp"
#include "data/tabs.hpp"
#include "tui/buffer.hpp"
#include "tui/terminal.hpp"

namespace tickdeck {

// One sector's changes as the summary adds them up: their sum and how many there were.
struct SectorSum {
    double total = 0;
    std::uint64_t count = 0;
};

// The storage a frame is drawn in. Its owner keeps it from one frame to the next, so a warm
// frame allocates nothing; no content passes from one frame to the next: every frame rebuilds
// all of it from the state. One per drawing loop: two callers drawing at once need one each.
struct FrameScratch {
    // The summary's sums, indexed by the number the row store gives each sector text.
    std::vector<SectorSum> sector_sums;
    // The current tab's list, by address into the state.
    std::vector<const SymbolRow*> rows;
    // Where that list is ranked.
    RowsScratch ranking;
};

// Splits the frame (summary 6 rows, the table panel the rest) before taking the lock,
// then draws both panels under one lock hold, in `scratch`. Returns the state's generation
// it drew.
std::uint64_t draw_frame(tui::Buffer& frame, SharedApp& shared, FrameScratch& scratch);
// The same in storage of its own, for a caller that draws a frame now and then: it allocates
// what a loop's FrameScratch keeps.
std::uint64_t draw_frame(tui::Buffer& frame, SharedApp& shared);

// Whether the loop's pass must compose a frame, and how long its wait for input may then last.
// A frame is a function of the state and the terminal size alone, so while neither changed
// since the frame on screen was composed, a new one would write nothing. After a frame the wait
// is 100 ms, so the screen follows a busy state ten times a second; with nothing to draw the
// loop sleeps until the state changes, a key comes or the terminal is resized.
class FrameSchedule {
public:
    // The wait after a pass that composed a frame.
    static constexpr std::chrono::milliseconds frame_interval{100};
    // The longest wait after a pass with nothing to compose. A change, a key or a resize ends
    // it early; the limit only bounds what a wake that never came would cost.
    static constexpr std::chrono::milliseconds idle_limit{1000};

    // True before the first frame, and when the state's generation or the size differs from
    // the frame on screen. When false, the state's next change wakes the loop (see
    // SharedApp::loop_asleep). Takes the state's lock for the look.
    bool due(SharedApp& shared, tui::Size size) const;
    // Records the frame just written: the generation draw_frame returned, at this size.
    void drawn(std::uint64_t generation, tui::Size size) {
        generation_ = generation;
        size_ = size;
    }

private:
    std::optional<std::uint64_t> generation_;
    tui::Size size_{};
};

// The page size on a terminal of `size`: the data rows the table shows in a frame that size
// (the terminal's rows less 12, and none below 13 rows); 20 when the size is unknown.
std::uint64_t page_size_for(std::optional<tui::Size> size);

}  // namespace tickdeck
