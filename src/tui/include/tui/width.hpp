// Text measurement for the screen: the display width of code points and texts.
#pragma once

#include <cstddef>
#include <string_view>

namespace tickdeck::tui {

// True for the code points a terminal acts on: C0, DEL and C1 (U+0080 to U+009F).
constexpr bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// The ranges whose width needs no look-up in the character database (besides controls): all
// that comes before the combining marks, and from the box-drawing lines to the last geometric
// shape that is not wide.
inline constexpr char32_t first_combining_mark = 0x0300;
inline constexpr char32_t box_drawing_first = 0x2500, narrow_shapes_last = 0x25FC;

// Display width of one code point: 0 for combining marks and zero-width characters,
// 2 for East Asian wide and full-width characters, 1 otherwise; -1 for control characters
// and the directional formatting characters that would reorder the rest of a line.
int code_point_width(char32_t cp);

// The number of cells `text` takes when drawn on one line: control characters and invalid
// bytes count nothing, like the buffer that drops them.
std::size_t display_width(std::string_view text);

}  // namespace tickdeck::tui
