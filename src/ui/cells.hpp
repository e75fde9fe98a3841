// The screen's cells: texts joined, padded and cut by characters (Unicode scalar values),
// never by bytes.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tickdeck {

// The pieces joined into one string.
std::string concat(std::initializer_list<std::string_view> parts);

// `n` spaces, for padding cells; at most 32 (the widest column is narrower).
std::string_view spaces(std::size_t n);

// `text` followed by spaces up to `width` characters; a longer text is returned whole.
std::string pad_right(std::string_view text, std::size_t width);

// A table cell for a number, `width` + 1 characters: one space, then `text` right-aligned in
// `width` characters. A text one character too long takes the leading space; a longer one
// is cut and ends in "…", so that a cut number never passes for a smaller one.
std::string number_cell(std::string_view text, std::size_t width);

}  // namespace tickdeck
