/*
 * Turns UTF-8 bytes into code points and back, and counts the terminal cells that text takes. The
 * decoder handles one character per call and reports how many bytes to step over, so a caller
 * loops by cutting that many off the front. Width measuring does so, taking printable ASCII on a
 * shortcut and asking ICU's character properties about the rest. Nothing here keeps state between
 * calls.
 */
#include "tui/text.hpp"

#include <unicode/uchar.h>

namespace tui {

namespace {

// The valid range of the second byte for each lead byte; later bytes are always 0x80-0xBF.
struct LeadRule {
    std::size_t length;
    unsigned char lo, hi;
};

// A length of 0 marks a byte that cannot start a sequence: 0x80-0xC1 and 0xF5-0xFF. The raised
// lower bounds after 0xE0 and 0xF0 refuse overlong forms.
LeadRule lead_rule(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
    return {0, 0, 0};
}

bool is_bidi_control(char32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

// The text must not be empty, as its first byte is read unchecked. E2 82 AC gives 0x2, then 0x82,
// then 0x20AC with length 3.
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
        // The length leaves out the offending byte, so it can start the next character: C3 41 is
        // invalid with length 1, and the 41 is then read as "A".
        if (b < lo || b > hi) return {Utf8Step::Status::Invalid, 0, i};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {Utf8Step::Status::Ok, cp, rule.length};
}

void append_utf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

int code_point_width(char32_t cp) {
    if (is_control(cp)) return -1;
    if (cp < 0x7F) return 1;
    if (cp == 0x00AD) return 1;  // the soft hyphen is shown as a hyphen by terminals
    // Tested before the category, which would count these format characters as width 0 instead of
    // -1.
    if (is_bidi_control(cp)) return -1;
    const auto c = static_cast<UChar32>(cp);
    switch (u_charType(c)) {
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_FORMAT_CHAR:
            return 0;
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return -1;
        default:
            break;
    }
    // ICU classes these as letters, so the switch above lets them through and they would count as
    // 1.
    if (cp >= 0x1160 && cp <= 0x11FF) return 0;  // Hangul medial vowels join the syllable before them
    const auto eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return 2;
    return 1;
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    while (!text.empty()) {
        const auto b = static_cast<unsigned char>(text[0]);
        if (b >= 0x20 && b < 0x7F) {
            ++width;
            text.remove_prefix(1);
            continue;
        }
        const Utf8Step step = decode_utf8(text);
        if (step.status == Utf8Step::Status::Ok) {
            const int w = code_point_width(step.cp);
            if (w > 0) width += static_cast<std::size_t>(w);
        }
        // An incomplete sequence can only be the tail, so it ends the loop. Otherwise the step is
        // at least one byte, which keeps the loop moving.
        text.remove_prefix(step.status == Utf8Step::Status::Incomplete ? text.size() : step.length);
    }
    return width;
}

}  // namespace tui
