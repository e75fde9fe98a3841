#include <algorithm>
#include <limits>
#include <string>

#include "tui/widgets.hpp"
#include "palette.hpp"
#include "panels.hpp"
#include "text.hpp"

namespace tickdeck {

void render_footer(std::uint64_t scroll_offset, std::uint64_t row_count, tui::Buffer& frame, tui::Rect area) {
    using palette::YELLOW;
    const std::uint64_t next =
        scroll_offset == std::numeric_limits<std::uint64_t>::max() ? scroll_offset : scroll_offset + 1;
    const std::uint64_t pos = std::min(row_count, next);
    const tui::Style hint = tui::fg(YELLOW);
    const tui::Line line = {
        {"1-9", hint},
        {":tabs  ", {}},
        {"\u2191\u2193jk", hint},
        {":scroll  ", {}},
        {"PgUp/PgDn", hint},
        {":page  ", {}},
        {"/", hint},
        {":search  ", {}},
        {"Esc", hint},
        {":clear  ", {}},
        {"q", hint},
        {":quit  ", {}},
        {concat({std::to_string(pos), "/", std::to_string(row_count)}), tui::fg(palette::DARK_GRAY)},
    };
    tui::draw_paragraph({&line, 1}, area, frame);
}

}  // namespace tickdeck
