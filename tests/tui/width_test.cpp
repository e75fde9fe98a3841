#include "tui/width.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>
#include <vector>

namespace tickdeck::tui {
namespace {

TEST(CodePointWidth, ClassifiesControlNarrowWideAndZeroWidth) {
    struct Case {
        char32_t cp;
        int width;
    };
    const std::vector<Case> cases = {
        {U'a', 1},   {U'~', 1},    {0x00, -1},   {0x1B, -1},   {0x7F, -1},  {0x85, -1}, {0x9B, -1},
        {0x9F, -1},  {0xA0, 1},    {0xAD, 1},    {0xE9, 1},    {0x2500, 1},  // box drawing
        {0x0301, 0}, {0x20DD, 0},  {0x200B, 0},  {0x200D, 0},                // marks, zero width
        {0xFE0F, 0}, {0x202E, -1}, {0x2067, -1}, {0x2028, -1},  // reordering, separators
        {0x4E2D, 2}, {0xFF21, 2},  {0x1F600, 2}, {0xAC00, 2},   // CJK, full width, emoji, Hangul
        {0x3000, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(code_point_width(c.cp), c.width) << std::hex << std::uint32_t(c.cp);
}

// The ranges measured without a look-up hold, by the character database, nothing wide,
// no mark, no format character and no separator: the look-up would give 1 for each as well.
// The soft hyphen, a format character, is shown as a hyphen by rule.
TEST(CodePointWidth, RangesWithoutALookUpAgreeWithTheCharacterDatabase) {
    const auto database_width = [](char32_t cp) {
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
        const auto eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
        return eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH ? 2 : 1;
    };
    const auto check = [&](char32_t first, char32_t last) {
        for (char32_t cp = first; cp <= last; ++cp) {
            if (is_control(cp) || cp == 0x00AD) continue;
            EXPECT_EQ(code_point_width(cp), 1) << std::hex << std::uint32_t(cp);
            EXPECT_EQ(database_width(cp), 1) << std::hex << std::uint32_t(cp);
        }
    };
    check(0, first_combining_mark - 1);
    check(box_drawing_first, narrow_shapes_last);
    // Just past each range, the look-up is needed: a mark, then a wide shape.
    EXPECT_EQ(code_point_width(first_combining_mark), 0);
    EXPECT_EQ(code_point_width(narrow_shapes_last + 1), 2);
}

TEST(DisplayWidth, CountsCellsLikeTheBufferDraws) {
    EXPECT_EQ(display_width(""), 0u);
    EXPECT_EQ(display_width("abc"), 3u);
    EXPECT_EQ(display_width("a\xe4\xb8\xad"), 3u);    // a, then a wide character
    EXPECT_EQ(display_width("e\xcc\x81"), 1u);        // e with a combining acute accent
    EXPECT_EQ(display_width("a\x1b[0m\tb\xff"), 5u);  // ESC, TAB and the invalid byte count nothing
    EXPECT_EQ(display_width("\xe2\x96\xb2 12"), 4u);
}

}  // namespace
}  // namespace tickdeck::tui
