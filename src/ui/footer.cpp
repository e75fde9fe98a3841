/*
 * Writes one line of key hints and the scroll position, chained left to right, so a narrow area
 * loses the position first.
 */
#include <algorithm>
#include <limits>
#include <string>

#include "tui/widgets.hpp"
#include "palette.hpp"
#include "panels.hpp"

namespace tickdeck {

void render_footer(std::uint64_t scroll_offset, std::uint64_t row_count, tui::Buffer& frame,
                   tui::Rect area) {
    using palette::yellow;
    // At the largest offset, adding one would wrap to 0 and the position would read 0.
    const std::uint64_t next = scroll_offset == std::numeric_limits<std::uint64_t>::max()
                                   ? scroll_offset
                                   : scroll_offset + 1;
    // Offset 0 of 50 rows reads 1/50, offset 99 reads 50/50, and an empty list 0/0.
    const std::uint64_t pos = std::min(row_count, next);
    const tui::Style hint = tui::fg(yellow);
    tui::line_at(area, 0, frame)
        .put("1-9", hint)
        .put(":tabs  ")
        .put("\u2191\u2193jk", hint)
        .put(":scroll  ")
        .put("PgUp/PgDn", hint)
        .put(":page  ")
        .put("/", hint)
        .put(":search  ")
        .put("Esc", hint)
        .put(":clear  ")
        .put("q", hint)
        .put(":quit  ")
        .put({std::to_string(pos), "/", std::to_string(row_count)}, tui::fg(palette::dark_gray));
}

}  // namespace tickdeck
