// Cutting and padding texts by characters (Unicode scalar values), never by bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tickdeck {

// The number of characters in a UTF-8 text (bytes that start a character; a stray
// continuation byte counts as nothing).
std::size_t char_count(std::string_view text);

// The first `n` characters of `text`, whole (a multi-byte character is never split).
std::string_view first_chars(std::string_view text, std::size_t n);

// `text` followed by spaces up to `width` characters; a longer text is returned whole.
std::string pad_right(std::string_view text, std::size_t width);

// A table cell for a number: one space, then `text` right-aligned in `width` characters.
// A text longer than its field is cut to `width` - 1 characters and marked with "…",
// so that a cut number never passes for a smaller one.
std::string number_cell(std::string_view text, std::size_t width);

}  // namespace tickdeck
