/*
 * Checks UTF-8 decoding and encoding, and how many terminal cells text takes up. Tables of edge
 * cases cover the decoder and the width of single code points, a round trip ties the encoder to
 * the decoder, and the last test adds up widths over whole strings.
 */
#include "tui/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tui {
namespace {

TEST(DecodeUtf8, DecodesValidAndRejectsMalformedSequences) {
    using S = Utf8Step::Status;
    struct Case {
        std::string bytes;
        S status;
        // Compared only when the status is Ok; the zeros in the other rows are fillers.
        char32_t cp;
        std::size_t length;
    };
    const std::vector<Case> cases = {
        {"A", S::Ok, U'A', 1},
        {"\xc3\xa9", S::Ok, U'\u00e9', 2},
        {"\xe4\xb8\xad", S::Ok, U'\u4e2d', 3},
        {"\xf0\x9f\x98\x80", S::Ok, U'\U0001F600', 4},
        {"\xf4\x8f\xbf\xbf", S::Ok, U'\U0010FFFF', 4},
        {"\xe2\x82", S::Incomplete, 0, 2},       // cut short: wait for more
        {"\xf0", S::Incomplete, 0, 1},
        {"\x80", S::Invalid, 0, 1},              // lone continuation byte
        {"\xc0\xaf", S::Invalid, 0, 1},          // overlong form of '/'
        {"\xc1\xbf", S::Invalid, 0, 1},
        {"\xe0\x80\xaf", S::Invalid, 0, 1},      // overlong three-byte form
        {"\xed\xa0\x80", S::Invalid, 0, 1},      // a surrogate
        {"\xf4\x90\x80\x80", S::Invalid, 0, 1},  // above U+10FFFF
        {"\xf5\x80\x80\x80", S::Invalid, 0, 1},
        {"\xff", S::Invalid, 0, 1},
        {"\xe4\xb8x", S::Invalid, 0, 2},         // the valid prefix is dropped, 'x' stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const Utf8Step step = decode_utf8(c.bytes);
        EXPECT_EQ(step.status, c.status);
        // The length is checked for every status: for a malformed sequence it says how many bytes
        // to drop, and for one cut short how many are there so far.
        EXPECT_EQ(step.length, c.length);
        if (c.status == S::Ok) {
            EXPECT_EQ(step.cp, c.cp);
        }
    }
}

TEST(DecodeUtf8, RoundTripsThroughAppend) {
    // Both sides of each point where the encoding grows by a byte: 0x7F and 0x80, 0x7FF and 0x800,
    // 0xFFFF and 0x10000, plus the lowest and highest code points.
    for (char32_t cp : {U'\0', U'\x7f', U'\x80', U'\u07ff', U'\u0800', U'\uffff', U'\U00010000', U'\U0010FFFF'}) {
        std::string bytes;
        append_utf8(cp, bytes);
        const Utf8Step step = decode_utf8(bytes);
        ASSERT_EQ(step.status, Utf8Step::Status::Ok) << std::hex << std::uint32_t(cp);
        EXPECT_EQ(step.cp, cp);
        EXPECT_EQ(step.length, bytes.size());
    }
}

TEST(CodePointWidth, ClassifiesControlNarrowWideAndZeroWidth) {
    struct Case {
        char32_t cp;
        // Cells taken: 0 for marks that join the character before them, and -1 for code points
        // that must not be drawn, such as controls and reordering marks.
        int width;
    };
    const std::vector<Case> cases = {
        {U'a', 1},          {U'~', 1},           {0x00, -1},         {0x1B, -1},
        {0x7F, -1},         {0x85, -1},          {0x9B, -1},         {0x9F, -1},
        {0xA0, 1},          {0xAD, 1},           {0xE9, 1},          {0x2500, 1},  // box drawing
        {0x0301, 0},        {0x20DD, 0},         {0x200B, 0},        {0x200D, 0},  // marks, zero width
        {0xFE0F, 0},        {0x202E, -1},        {0x2067, -1},       {0x2028, -1}, // reordering, separators
        {0x4E2D, 2},        {0xFF21, 2},         {0x1F600, 2},       {0xAC00, 2},  // CJK, full width, emoji, Hangul
        {0x3000, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(code_point_width(c.cp), c.width) << std::hex << std::uint32_t(c.cp);
}

TEST(DisplayWidth, CountsCellsLikeTheBufferDraws) {
    EXPECT_EQ(display_width(""), 0u);
    EXPECT_EQ(display_width("abc"), 3u);
    EXPECT_EQ(display_width("a\xe4\xb8\xad"), 3u);       // a, then a wide character
    EXPECT_EQ(display_width("e\xcc\x81"), 1u);            // e with a combining acute accent
    // Only the ESC byte itself is skipped, not the sequence it starts: 'a', '[', '0', 'm' and 'b'
    // make 5.
    EXPECT_EQ(display_width("a\x1b[0m\tb\xff"), 5u);      // ESC, TAB and the invalid byte count nothing
    // The triangle is three bytes but one cell, followed by a space and two digits.
    EXPECT_EQ(display_width("\xe2\x96\xb2 12"), 4u);
}

}  // namespace
}  // namespace tui
