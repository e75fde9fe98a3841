// The panels of the frame. Each takes the locked App (read only), the frame and its rectangle,
// draws inside that rectangle only and works in the frame's scratch, which its caller keeps:
// a panel keeps nothing of its own between frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "data/app.hpp"
#include "tui/buffer.hpp"
#include "ui/frame.hpp"

namespace tickdeck {

// The boxed summary: title and version on the border, then four lines (connection and
// breadth, the three sectors that move most, the three dollar-volume leaders, the
// high-of-day breakers), each cut at the right edge. Sums the sectors in scratch.sector_sums.
void render_summary(const App& app, tui::Buffer& frame, tui::Rect area, FrameScratch& scratch);

// The boxed table panel: tab bar with the search indicator, a blank row, the current view's
// rows in fixed columns from the scroll offset on (the columns that fit whole, from the first),
// and the footer. An inner height below 4 rows leaves the border alone. Only the rows on screen
// are formatted. Builds the tab's list in scratch.rows, ranked in scratch.ranking.
void render_table(const App& app, tui::Buffer& frame, tui::Rect area, FrameScratch& scratch);

// How many data rows the table panel drawn in `area` shows: the rows below the column header.
std::size_t table_data_rows(tui::Rect area);

// The key hints, then "pos/count" in dark gray, where pos is the smaller of the count and
// the offset plus one (saturating). Cut at the right edge.
void render_footer(std::uint64_t scroll_offset, std::uint64_t row_count, tui::Buffer& frame,
                   tui::Rect area);

}  // namespace tickdeck
