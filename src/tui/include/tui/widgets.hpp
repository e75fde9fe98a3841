// Small widgets that render into a Buffer area. None of them know the scanner.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "tui/buffer.hpp"
#include "tui/style.hpp"

namespace tui {

// A vertical layout constraint: a fixed number of rows, or whatever is left.
struct Constraint {
    enum class Kind : std::uint8_t { Length, Fill };
    Kind kind = Kind::Fill;
    std::uint16_t length = 0;
    static constexpr Constraint fixed(std::uint16_t n) { return {Kind::Length, n}; }
    static constexpr Constraint fill() { return {Kind::Fill, 0}; }
};

// Splits `area` from top to bottom, one rectangle per constraint in order. Fixed lengths are
// served first, top to bottom, and cut where the area runs out; the Fill entries share what
// remains (the first ones take the odd rows). Every result lies inside `area`, possibly
// with height 0.
std::vector<Rect> split_vertical(Rect area, std::span<const Constraint> constraints);
std::vector<Rect> split_vertical(Rect area, std::initializer_list<Constraint> constraints);

// A box with single-line borders and optional titles on the top border (left end)
// and the bottom border (right end).
struct Block {
    std::optional<Line> title_top_left;
    std::optional<Line> title_bottom_right;
    Style border_style{};
};
// Draws the box on the edge of `area` (first clipped to the buffer) and returns the area
// inside it. The top title starts one cell right of the top-left corner, the bottom title
// ends one cell left of the bottom-right corner; both are cut short of the corners.
Rect draw_block(const Block& block, Rect area, Buffer& buf);

// Lines drawn top to bottom from the left edge, cut at the right edge, never wrapped;
// lines below the area are not drawn.
void draw_paragraph(std::span<const Line> lines, Rect area, Buffer& buf);

// A table row: one span per column and a style for the whole row across the full width.
struct TableRow {
    std::vector<Span> cells;
    Style style{};
};

// A table: a header row, then data rows, in fixed column widths placed from the left with
// `column_spacing` blank cells between columns. A row's style covers the full width of the
// area, gaps included, and each cell's span style patches it. A column that does not fit
// whole is cut at the area's edge; no cell draws outside its column; a row with fewer cells
// than columns leaves the rest blank. Rows below the area are not drawn.
struct Table {
    std::vector<std::uint16_t> widths;
    TableRow header;
    std::vector<TableRow> rows;
    std::uint16_t column_spacing = 1;
};
void draw_table(const Table& table, Rect area, Buffer& buf);

}  // namespace tui
