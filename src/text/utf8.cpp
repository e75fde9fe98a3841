/*
 * Decodes, checks and encodes UTF-8 around one table of lead bytes. The decoder takes the length
 * and the second byte's range from that table, so malformed forms are refused before a code point
 * is returned; the whole-text check repeats the decoder and skips plain ASCII in blocks. Counting
 * and cutting look only at continuation bits and do no validation.
 */
#include "text/utf8.hpp"

#include <cstring>

namespace tickdeck {
namespace {

// The byte count of a sequence by its lead byte and the valid range of its second byte;
// later bytes are always 0x80-0xBF. The narrowed ranges keep out overlong forms (E0, F0),
// surrogates (ED) and values above U+10FFFF (F4).
struct LeadRule {
    std::size_t length;
    unsigned char lo, hi;
};

// E0 and ED are tested before the wider E1 to EF range, which would otherwise give ED the full
// second-byte range and let surrogates in. Length 0 marks bytes that start nothing: continuation
// bytes, C0 and C1 (overlong), and F5 upwards.
LeadRule lead_rule(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

Utf8Step decode_utf8(std::string_view text) {
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return {Utf8Step::Status::Ok, b0, 1};
    const LeadRule rule = lead_rule(b0);
    if (rule.length == 0) return {Utf8Step::Status::Invalid, 0, 1};
    char32_t cp = b0 & (rule.length == 2 ? 0x1F : rule.length == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < rule.length; ++i) {
        if (i >= text.size()) return {Utf8Step::Status::Incomplete, 0, i};
        const auto b = static_cast<unsigned char>(text[i]);
        const unsigned char lo = i == 1 ? rule.lo : 0x80;
        const unsigned char hi = i == 1 ? rule.hi : 0xBF;
        // The wrong byte is not counted: E2 82 41 reports length 2, and 41 is then read afresh as
        // "A".
        if (b < lo || b > hi) return {Utf8Step::Status::Invalid, 0, i};
        // Each later byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {Utf8Step::Status::Ok, cp, rule.length};
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        // Eight ASCII bytes at a time: feed messages are mostly ASCII.
        if (bytes.size() >= 8) {
            std::uint64_t block;
            // memcpy allows a block at any alignment. The mask tests the top bit of all eight
            // bytes alike, so byte order does not matter.
            std::memcpy(&block, bytes.data(), sizeof block);
            if ((block & 0x8080808080808080ull) == 0) {
                bytes.remove_prefix(8);
                continue;
            }
        }
        const Utf8Step step = decode_utf8(bytes);
        if (step.status != Utf8Step::Status::Ok) return false;
        bytes.remove_prefix(step.length);
    }
    return true;
}

bool append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Tested before the first append, so a refusal leaves the text untouched.
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        return false;
    }
    return true;
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += is_utf8_continuation(c) ? 0 : 1;
    return n;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_utf8_continuation(text[i])) continue;
        // The cut is made where the character after the n-th begins, which keeps the n-th one's
        // continuation bytes: for "é" then "a" and n = 1 it falls at byte 2.
        if (seen == n) return text.substr(0, i);
        ++seen;
    }
    return text;
}

}  // namespace tickdeck
