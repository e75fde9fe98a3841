// Text measurement for the screen: UTF-8 decoding and the display width of code points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tui {

// The outcome of decoding the first code point of a UTF-8 text.
struct Utf8Step {
    enum class Status : std::uint8_t {
        Ok,          // `cp` holds the code point, `length` its byte count
        Incomplete,  // the text ends inside a valid sequence; more bytes may complete it
        Invalid,     // the first `length` bytes can never start a valid sequence: drop them
    };
    Status status = Status::Invalid;
    char32_t cp = 0;
    std::size_t length = 1;
};

// Decodes the first code point of `text` (not empty). Rejects overlong forms, surrogates and
// values above U+10FFFF; an invalid sequence reports the bytes to drop (at least one).
Utf8Step decode_utf8(std::string_view text);

// Appends the UTF-8 encoding of `cp` (a valid scalar value) to `out`.
void append_utf8(char32_t cp, std::string& out);

// True for the code points a terminal acts on: C0, DEL and C1 (U+0080 to U+009F).
constexpr bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Display width of one code point: 0 for combining marks and zero-width characters,
// 2 for East Asian wide and full-width characters, 1 otherwise; -1 for control characters
// and the directional formatting characters that would reorder the rest of a line.
int code_point_width(char32_t cp);

// The number of cells `text` takes when drawn on one line: control characters and invalid
// bytes count nothing, like the buffer that drops them.
std::size_t display_width(std::string_view text);

}  // namespace tui
