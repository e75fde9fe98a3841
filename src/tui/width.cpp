#include "tui/width.hpp"

#include <unicode/uchar.h>

#include "text/utf8.hpp"

namespace tickdeck::tui {

namespace {

bool is_bidi_control(char32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

int code_point_width(char32_t cp) {
    if (is_control(cp)) return -1;
    // Before the combining marks, every character takes one cell; the soft hyphen too, which
    // terminals show as a hyphen.
    if (cp < first_combining_mark) return 1;
    // The lines, blocks and shapes that panels are drawn with, measured on every frame without
    // a look-up: none is wide, a mark or a format character.
    if (cp >= box_drawing_first && cp <= narrow_shapes_last) return 1;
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
    if (cp >= 0x1160 && cp <= 0x11FF)
        return 0;  // Hangul medial vowels join the syllable before them
    const auto eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    if (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) return 2;
    return 1;
}

std::size_t display_width(std::string_view text) {
    using tickdeck::Utf8Step;
    std::size_t width = 0;
    while (!text.empty()) {
        const auto b = static_cast<unsigned char>(text[0]);
        if (b >= 0x20 && b < 0x7F) {
            ++width;
            text.remove_prefix(1);
            continue;
        }
        const Utf8Step step = tickdeck::decode_utf8(text);
        if (step.status == Utf8Step::Status::Ok) {
            const int w = code_point_width(step.cp);
            if (w > 0) width += static_cast<std::size_t>(w);
        }
        text.remove_prefix(step.status == Utf8Step::Status::Incomplete ? text.size() : step.length);
    }
    return width;
}

}  // namespace tickdeck::tui
