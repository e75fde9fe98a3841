// A rectangle of styled cells that widgets draw into.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/style.hpp"

namespace tui {

// One screen cell: one grapheme (usually one code point plus any combining marks) and its
// resolved style. A wide grapheme sits in its first cell; the cell after it is a
// continuation with an empty symbol, which the diff writer skips.
struct Cell {
    std::string symbol = " ";
    Color fg = Color::reset();
    Color bg = Color::reset();
    std::uint8_t modifiers = Modifier::None;

    void set_style(const Style& s) {
        if (s.fg) fg = *s.fg;
        if (s.bg) bg = *s.bg;
        modifiers |= s.add_modifier;
    }
    Style style() const { return Style{fg, bg, modifiers}; }
    friend bool operator==(const Cell&, const Cell&) = default;
};

// Display width of one code point: 0 for combining marks and zero-width characters,
// 2 for East Asian wide and full-width characters, 1 otherwise; -1 for control characters.
int code_point_width(char32_t cp);

// A flat vector of cells covering `area` (row by row, width x height).
class Buffer {
public:
    Buffer() = default;
    explicit Buffer(Rect area);
    // A buffer of area (0, 0, width, height) holding the given lines of text, unstyled (tests).
    static Buffer with_lines(const std::vector<std::string>& lines);

    const Rect& area() const { return area_; }
    Cell& at(std::uint16_t x, std::uint16_t y);
    const Cell& at(std::uint16_t x, std::uint16_t y) const;
    const std::vector<Cell>& content() const { return cells_; }

    // Blank every cell with the default style.
    void reset();
    // Change the area and blank every cell.
    void resize(Rect area);

    // Write `text` from (x, y), at most `max_width` cells and never past the buffer's right edge.
    // Never wraps. Control characters (C0, DEL, C1) and invalid UTF-8 are dropped; a wide
    // character that does not fit whole is not drawn. The style patches each written cell.
    // Returns the column after the last cell written.
    std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text, const Style& style,
                             std::uint16_t max_width);
    // The same for a line of spans, one after the other.
    std::uint16_t set_line(std::uint16_t x, std::uint16_t y, const Line& line, std::uint16_t max_width);
    // Patch the style of every cell in `area` (clipped to the buffer).
    void set_style(Rect area, const Style& style);

    // The text of row y, one string per row, for tests and debugging (continuation cells add nothing).
    std::string row_text(std::uint16_t y) const;

private:
    Rect area_{};
    std::vector<Cell> cells_;
};

}  // namespace tui
