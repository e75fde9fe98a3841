// One frame: the summary panel above the table panel, drawn from the locked state; and the
// page the keys move by on a terminal of a given size, asked of that same layout.
#pragma once

#include <cstdint>
#include <optional>

#include "data/app.hpp"
#include "tui/buffer.hpp"
#include "tui/terminal.hpp"
#include "version.hpp"

namespace tickdeck {

// Splits the frame (summary 6 rows, the table panel the rest) before taking the lock,
// then draws both panels under one lock hold.
void draw_frame(tui::Buffer& frame, SharedApp& shared);

// The page size on a terminal of `size`: the data rows the table shows in a frame that size
// (the terminal's rows less 12, and none below 13 rows); 20 when the size is unknown.
std::uint64_t page_size_for(std::optional<tui::Size> size);

}  // namespace tickdeck
