// UTF-8 (RFC 3629): decoding one code point, checking a whole text, encoding a code point.
// Overlong forms, surrogates (U+D800 to U+DFFF) and values above U+10FFFF are never valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tickdeck {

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

// Decodes the first code point of `text` (not empty). An invalid sequence reports the bytes
// to drop (at least one): the valid start of a sequence that a wrong byte breaks, so that the
// wrong byte is read again as the start of the next one.
Utf8Step decode_utf8(std::string_view text);

// Whether all of `bytes` is well-formed UTF-8; a sequence cut short at the end is not.
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of `cp`; false, with nothing appended, for a surrogate or a
// value above U+10FFFF, which have no UTF-8 form.
bool append_utf8(std::string& out, char32_t cp);

// Whether `byte` continues a multi-byte sequence (10xxxxxx) rather than starting a character.
constexpr bool is_utf8_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The number of characters in a UTF-8 text (bytes that start a character; a stray
// continuation byte counts as nothing).
std::size_t char_count(std::string_view text);

// The first `n` characters of `text`, whole (a multi-byte character is never split).
std::string_view first_chars(std::string_view text, std::size_t n);

}  // namespace tickdeck
