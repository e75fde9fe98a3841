// Small widgets that render into a Buffer area. None of them know the scanner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tui/buffer.hpp"
#include "tui/style.hpp"

namespace tickdeck::tui {

// A vertical layout constraint: a fixed number of rows, or whatever is left.
struct Constraint {
    enum class Kind : std::uint8_t { Length, Fill };
    Kind kind = Kind::Fill;
    std::uint16_t length = 0;
    static constexpr Constraint fixed(std::uint16_t n) { return {Kind::Length, n}; }
    static constexpr Constraint fill() { return {Kind::Fill, 0}; }
};

// Splits `area` from top to bottom into `out`, one rectangle per constraint in order (`out`
// has room for as many). Fixed lengths are served first, top to bottom, and cut where the
// area runs out; the Fill entries share what remains (the first ones take the odd rows).
// Every result lies inside `area`, possibly with height 0.
void split_vertical(Rect area, std::span<const Constraint> constraints, std::span<Rect> out);
// The same for a list of constraints written in place: split_vertical(area, {fixed(1), fill()}).
template <std::size_t N>
std::array<Rect, N> split_vertical(Rect area, const Constraint (&constraints)[N]) {
    std::array<Rect, N> out;
    split_vertical(area, constraints, out);
    return out;
}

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
Rect render_block(const Block& block, Rect area, Buffer& buf);

// A writer for the line `row` rows below the top of `area` (clipped to the buffer): from its
// left edge, cut at its right edge, never wrapped; it draws nothing when the row lies below
// the area.
LineWriter line_at(Rect area, std::uint16_t row, Buffer& buf);

// Draws a table row by row into `area` (clipped to the buffer): the first row is the header,
// the rows after it the data rows. Columns have fixed widths, placed from the left with
// `column_spacing` blank cells between them. A row's style covers the full width of the area,
// gaps included, and each cell's style patches it. A column that does not fit whole is cut at
// the area's edge; no cell draws outside its column; cells not written stay blank.
class TableWriter {
public:
    TableWriter(Buffer& buf, Rect area, std::span<const std::uint16_t> widths,
                std::uint16_t column_spacing = 1);
    // Starts the next row with `style`. False, drawing nothing, when the area has no row left.
    bool row(const Style& style);
    // A writer for the next cell of the current row, cut at its column's edge. It draws nothing
    // past the last column, past the area's right edge, or when no row could be started.
    LineWriter cell();

private:
    Buffer& buf_;
    Rect area_;
    std::span<const std::uint16_t> widths_;
    std::uint16_t spacing_;
    std::uint32_t next_y_;    // the row the next call to row() starts
    bool in_row_ = false;     // whether the current row was started
    std::size_t column_ = 0;  // the next cell's column
    std::uint32_t x_ = 0;     // the next cell's left edge
};

}  // namespace tickdeck::tui
