// When the loop draws: whether its pass must compose a frame, and how long its wait for input
// may then last.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "data/app.hpp"
#include "tui/terminal.hpp"

namespace tickdeck {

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
    // Records the frame just written: the state's generation it showed, at this size.
    void drawn(std::uint64_t generation, tui::Size size) {
        generation_ = generation;
        size_ = size;
    }

private:
    std::optional<std::uint64_t> generation_;
    tui::Size size_{};
};

}  // namespace tickdeck
