// One frame: the summary panel above the table panel, drawn from the locked state; the storage
// it is drawn in; and the page the keys move by on a terminal of a given size, asked of that
// same layout.
#pragma once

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
std::uint64_t render_frame(tui::Buffer& frame, SharedApp& shared, FrameScratch& scratch);

// The page size on a terminal of `size`: the data rows the table shows in a frame that size
// (the terminal's rows less 12, and none below 13 rows); 20 when the size is unknown.
std::uint64_t page_size_for(std::optional<tui::Size> size);

}  // namespace tickdeck
