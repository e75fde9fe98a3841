#include "tui/widgets.hpp"

#include <algorithm>

namespace tui {

namespace {

std::uint16_t clamp16(std::uint32_t v) { return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 0xFFFF)); }

std::size_t line_width(const Line& line) {
    std::size_t w = 0;
    for (const auto& span : line) w += display_width(span.text);
    return w;
}

}  // namespace

std::vector<Rect> split_vertical(Rect area, std::initializer_list<Constraint> constraints) {
    return split_vertical(area, std::span<const Constraint>(constraints.begin(), constraints.size()));
}

std::vector<Rect> split_vertical(Rect area, std::span<const Constraint> constraints) {
    std::vector<std::uint16_t> heights(constraints.size(), 0);
    std::uint32_t left = area.height;
    std::size_t fills = 0;
    std::size_t i = 0;
    for (const auto& c : constraints) {
        if (c.kind == Constraint::Kind::Length) {
            heights[i] = static_cast<std::uint16_t>(std::min<std::uint32_t>(c.length, left));
            left -= heights[i];
        } else {
            ++fills;
        }
        ++i;
    }
    if (fills > 0) {
        const auto share = static_cast<std::uint32_t>(left / fills);
        auto odd = static_cast<std::uint32_t>(left % fills);
        i = 0;
        for (const auto& c : constraints) {
            if (c.kind == Constraint::Kind::Fill) {
                heights[i] = static_cast<std::uint16_t>(share + (odd > 0 ? 1 : 0));
                if (odd > 0) --odd;
            }
            ++i;
        }
    }
    std::vector<Rect> out;
    out.reserve(heights.size());
    std::uint32_t y = area.y;
    for (const auto h : heights) {
        out.push_back(Rect{area.x, clamp16(y), area.width, h});
        y += h;
    }
    return out;
}

Rect draw_block(const Block& block, Rect area, Buffer& buf) {
    area = area.intersection(buf.area());
    if (area.empty()) return Rect{area.x, area.y, 0, 0};
    const std::uint16_t left = area.x, top = area.y;
    const auto right = static_cast<std::uint16_t>(area.right() - 1);
    const auto bottom = static_cast<std::uint16_t>(area.bottom() - 1);
    const Style& style = block.border_style;
    for (std::uint16_t x = left; x <= right; ++x) {
        buf.set_string(x, top, "─", style, 1);
        buf.set_string(x, bottom, "─", style, 1);
    }
    for (std::uint16_t y = top; y <= bottom; ++y) {
        buf.set_string(left, y, "│", style, 1);
        buf.set_string(right, y, "│", style, 1);
    }
    buf.set_string(left, top, "┌", style, 1);
    buf.set_string(right, top, "┐", style, 1);
    buf.set_string(left, bottom, "└", style, 1);
    buf.set_string(right, bottom, "┘", style, 1);

    // Titles sit between the corners and never cover them.
    const auto room = static_cast<std::uint16_t>(area.width > 2 ? area.width - 2 : 0);
    if (room > 0 && block.title_top_left) buf.set_line(static_cast<std::uint16_t>(left + 1), top, *block.title_top_left, room);
    if (room > 0 && block.title_bottom_right) {
        const auto w = static_cast<std::uint16_t>(std::min<std::size_t>(line_width(*block.title_bottom_right), room));
        buf.set_line(static_cast<std::uint16_t>(right - w), bottom, *block.title_bottom_right, w);
    }
    return area.inner(1);
}

void draw_paragraph(std::span<const Line> lines, Rect area, Buffer& buf) {
    area = area.intersection(buf.area());
    if (area.empty()) return;
    std::uint16_t y = area.y;
    for (const auto& line : lines) {
        if (y >= area.bottom()) break;
        buf.set_line(area.x, y, line, area.width);
        ++y;
    }
}

namespace {

void draw_table_row(const TableRow& row, const Table& table, Rect area, std::uint16_t y, Buffer& buf) {
    buf.set_style(Rect{area.x, y, area.width, 1}, row.style);
    std::uint32_t x = area.x;
    const std::size_t columns = std::min(table.widths.size(), row.cells.size());
    for (std::size_t c = 0; c < columns && x < area.right(); ++c) {
        const auto width = static_cast<std::uint16_t>(std::min<std::uint32_t>(table.widths[c], area.right() - x));
        buf.set_string(static_cast<std::uint16_t>(x), y, row.cells[c].text, row.cells[c].style, width);
        x += std::uint32_t(table.widths[c]) + table.column_spacing;
    }
}

}  // namespace

void draw_table(const Table& table, Rect area, Buffer& buf) {
    area = area.intersection(buf.area());
    if (area.empty()) return;
    draw_table_row(table.header, table, area, area.y, buf);
    std::uint16_t y = static_cast<std::uint16_t>(area.y + 1);
    for (const auto& row : table.rows) {
        if (y >= area.bottom()) break;
        draw_table_row(row, table, area, y, buf);
        ++y;
    }
}

}  // namespace tui
