// The panels of the frame. Each takes the locked App (read only), the frame and its rectangle.
#pragma once

#include <cstdint>

#include "data/app.hpp"
#include "tui/buffer.hpp"

namespace tickdeck {

void render_summary(const App& app, tui::Buffer& frame, tui::Rect area);
void render_table(const App& app, tui::Buffer& frame, tui::Rect area);
void render_footer(std::uint64_t scroll_offset, std::uint64_t row_count, tui::Buffer& frame, tui::Rect area);

}  // namespace tickdeck
