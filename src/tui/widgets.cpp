/*
 * Lays out rectangles and draws bordered blocks, single lines and table rows into a buffer. Each
 * drawing routine first clips its area to the buffer, and positions are then counted from the
 * clipped area. Where there is no room, callers get a writer of width 0 instead of an error, so
 * they need no bounds checks of their own. For a table, a call to start a row comes before the
 * calls for its cells, which move from left to right.
 */
#include "tui/widgets.hpp"

#include <algorithm>

namespace tickdeck::tui {

namespace {

std::uint16_t clamp16(std::uint32_t v) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 0xFFFF));
}

std::size_t line_width(const Line& line) {
    std::size_t w = 0;
    for (const auto& span : line) w += display_width(span.text);
    return w;
}

}  // namespace

// Fixed lengths are served in order from what is left, then the fills share the remainder, the
// first ones taking the odd rows. Height 10 with Length 3 and two fills gives 3, 4 and 3. Entries
// of the longer span beyond the shorter one's size are ignored.
void split_vertical(Rect area, std::span<const Constraint> constraints, std::span<Rect> out) {
    const std::size_t n = std::min(constraints.size(), out.size());
    // The heights first, kept in `out`; then the rectangles stacked from the top.
    std::uint32_t left = area.height;
    std::size_t fills = 0;
    for (std::size_t i = 0; i < n; ++i) {
        out[i].height = 0;
        if (constraints[i].kind == Constraint::Kind::Length) {
            out[i].height =
                static_cast<std::uint16_t>(std::min<std::uint32_t>(constraints[i].length, left));
            left -= out[i].height;
        } else {
            ++fills;
        }
    }
    if (fills > 0) {
        const auto share = static_cast<std::uint32_t>(left / fills);
        auto odd = static_cast<std::uint32_t>(left % fills);
        for (std::size_t i = 0; i < n; ++i) {
            if (constraints[i].kind != Constraint::Kind::Fill) continue;
            out[i].height = static_cast<std::uint16_t>(share + (odd > 0 ? 1 : 0));
            if (odd > 0) --odd;
        }
    }
    std::uint32_t y = area.y;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = Rect{area.x, clamp16(y), area.width, out[i].height};
        y += out[i].height;
    }
}

// Returns the area inside the border, for the caller to draw its content in. The corners are set
// after the edges because the edge fills run through them.
Rect render_block(const Block& block, Rect area, Buffer& buf) {
    area = area.intersection(buf.area());
    if (area.empty()) return Rect{area.x, area.y, 0, 0};
    const std::uint16_t left = area.x, top = area.y;
    const auto right = static_cast<std::uint16_t>(area.right() - 1);
    const auto bottom = static_cast<std::uint16_t>(area.bottom() - 1);
    const Style& style = block.border_style;
    buf.fill(Rect{left, top, area.width, 1}, "─", style);
    buf.fill(Rect{left, bottom, area.width, 1}, "─", style);
    buf.fill(Rect{left, top, 1, area.height}, "│", style);
    buf.fill(Rect{right, top, 1, area.height}, "│", style);
    buf.set_string(left, top, "┌", style, 1);
    buf.set_string(right, top, "┐", style, 1);
    buf.set_string(left, bottom, "└", style, 1);
    buf.set_string(right, bottom, "┘", style, 1);

    // Titles sit between the corners and never cover them.
    const auto room = static_cast<std::uint16_t>(area.width > 2 ? area.width - 2 : 0);
    if (room > 0 && block.title_top_left)
        buf.set_line(static_cast<std::uint16_t>(left + 1), top, *block.title_top_left, room);
    if (room > 0 && block.title_bottom_right) {
        const auto w = static_cast<std::uint16_t>(
            std::min<std::size_t>(line_width(*block.title_bottom_right), room));
        // Ends the title just before the right corner: with left 0, right 9 and a title 5 wide, it
        // starts at column 4 and fills up to column 8.
        buf.set_line(static_cast<std::uint16_t>(right - w), bottom, *block.title_bottom_right, w);
    }
    return area.inner(1);
}

LineWriter line_at(Rect area, std::uint16_t row, Buffer& buf) {
    area = area.intersection(buf.area());
    const bool inside = !area.empty() && row < area.height;
    return LineWriter(buf, area.x, clamp16(std::uint32_t(area.y) + row), inside ? area.width : 0);
}

TableWriter::TableWriter(Buffer& buf, Rect area, std::span<const std::uint16_t> widths,
                         std::uint16_t column_spacing)
    : buf_(buf),
      area_(area.intersection(buf.area())),
      widths_(widths),
      spacing_(column_spacing),
      next_y_(area_.y) {}

// False means the area is full; until a later call succeeds, cells have width 0.
bool TableWriter::row(const Style& style) {
    in_row_ = !area_.empty() && next_y_ < area_.bottom();
    if (!in_row_) return false;
    const auto y = static_cast<std::uint16_t>(next_y_++);
    buf_.set_style(Rect{area_.x, y, area_.width, 1}, style);
    column_ = 0;
    x_ = area_.x;
    return true;
}

LineWriter TableWriter::cell() {
    // The row call has already moved next_y_ on, so the open row is one above it.
    const auto y = static_cast<std::uint16_t>(in_row_ ? next_y_ - 1 : area_.y);
    if (!in_row_ || column_ >= widths_.size() || x_ >= area_.right())
        return LineWriter(buf_, area_.x, y, 0);
    const auto x = static_cast<std::uint16_t>(x_);
    const auto width =
        static_cast<std::uint16_t>(std::min<std::uint32_t>(widths_[column_], area_.right() - x_));
    // Advances by the full column width even when the cell was cut. With 10 columns from x 0,
    // widths 6 and 6 and spacing 1, the second cell starts at 7 with width 3, and x_ moves to 14,
    // past the edge.
    x_ += std::uint32_t(widths_[column_]) + spacing_;
    ++column_;
    return LineWriter(buf_, x, y, width);
}

}  // namespace tickdeck::tui
