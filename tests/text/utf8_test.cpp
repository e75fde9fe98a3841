#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tickdeck {
namespace {

using namespace std::string_literals;
using S = Utf8Step::Status;

// One sequence each: what decoding its first code point gives, and through that whether the
// text is valid UTF-8 as a whole (it is when the first step takes it all).
TEST(DecodeUtf8, DecodesValidAndRejectsMalformedSequences) {
    struct Case {
        std::string bytes;
        S status;
        char32_t cp;
        std::size_t length;
    };
    const std::vector<Case> cases = {
        {"A", S::Ok, U'A', 1},
        {"\0"s, S::Ok, U'\0', 1},
        {"\x7f", S::Ok, U'\x7f', 1},        // the last one-byte form
        {"\xc2\x80", S::Ok, U'\u0080', 2},  // the first two-byte form
        {"\xc3\xa9", S::Ok, U'\u00e9', 2},
        {"\xdf\xbf", S::Ok, U'\u07ff', 2},      // the last two-byte form
        {"\xe0\xa0\x80", S::Ok, U'\u0800', 3},  // the first three-byte form
        {"\xe2\x82\xac", S::Ok, U'\u20ac', 3},
        {"\xe4\xb8\xad", S::Ok, U'\u4e2d', 3},
        {"\xed\x9f\xbf", S::Ok, U'\ud7ff', 3},          // just below the surrogates
        {"\xee\x80\x80", S::Ok, U'\ue000', 3},          // just above them
        {"\xef\xbf\xbf", S::Ok, U'\uffff', 3},          // the last three-byte form
        {"\xf0\x90\x80\x80", S::Ok, U'\U00010000', 4},  // the first four-byte form
        {"\xf0\x9f\x98\x80", S::Ok, U'\U0001F600', 4},
        {"\xf4\x8f\xbf\xbf", S::Ok, U'\U0010FFFF', 4},  // the last code point
        {"\xc3", S::Incomplete, 0, 1},                  // cut short: wait for more
        {"\xe2\x82", S::Incomplete, 0, 2},
        {"\xf0", S::Incomplete, 0, 1},
        {"\xf0\x9f\x93", S::Incomplete, 0, 3},
        {"\x80", S::Invalid, 0, 1},  // lone continuation bytes
        {"\xbf", S::Invalid, 0, 1},
        {"\xc0\xaf", S::Invalid, 0, 1},  // overlong forms of '/'
        {"\xc1\xbf", S::Invalid, 0, 1},
        {"\xe0\x80\xaf", S::Invalid, 0, 1},  // overlong three-byte forms
        {"\xe0\x9f\xbf", S::Invalid, 0, 1},
        {"\xf0\x80\x80\xaf", S::Invalid, 0, 1},  // overlong four-byte forms
        {"\xf0\x8f\xbf\xbf", S::Invalid, 0, 1},
        {"\xed\xa0\x80", S::Invalid, 0, 1},      // U+D800, a surrogate
        {"\xed\xbf\xbf", S::Invalid, 0, 1},      // U+DFFF
        {"\xf4\x90\x80\x80", S::Invalid, 0, 1},  // U+110000, above the last code point
        {"\xf5\x80\x80\x80", S::Invalid, 0, 1},
        {"\xfe", S::Invalid, 0, 1},
        {"\xff", S::Invalid, 0, 1},
        {"\xc3(", S::Invalid, 0, 1},  // a continuation byte missing
        {"\xe2(\xa1", S::Invalid, 0, 1},
        {"\xe4\xb8x", S::Invalid, 0, 2},  // the valid start is dropped, 'x' stays
        {"\xf0\x9f(\x88", S::Invalid, 0, 2},
        {"\xf0\x9f\x93(", S::Invalid, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const Utf8Step step = decode_utf8(c.bytes);
        EXPECT_EQ(step.status, c.status);
        EXPECT_EQ(step.length, c.length);
        if (c.status == S::Ok) {
            EXPECT_EQ(step.cp, c.cp);
        }
        EXPECT_EQ(is_valid_utf8(c.bytes), c.status == S::Ok && c.length == c.bytes.size());
    }
}

// Whole texts: every character is checked, wherever the fault sits; long runs take the
// eight-byte step, with the fault after, inside and at the end of it.
TEST(IsValidUtf8, ChecksEveryCharacterOfTheText) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"{\"type\":\"ping\"}", true},
        {"plain ascii, long enough for the eight-byte path", true},
        {"a\0b"s, true},
        {"Soci\xc3\xa9t\xc3\xa9 G\xc3\xa9n\xc3\xa9rale", true},
        {"caf\xc3\xa9 then \xc3(", false},
        {"\xfe\xff", false},
        {"twelve bytes\xff and more ascii after it", false},
        {std::string(64, 'a') + "\xc3\xa9" + std::string(13, 'b'), true},
        {std::string(64, 'a') + "\xff" + std::string(13, 'b'), false},
        {std::string(61, 'a') + "\xe2\x82\xac" + std::string(20, 'b'), true},
        {std::string(62, 'a') + "\xe2\x82", false},
        {std::string(7, 'a') + "\x80", false},
        {std::string(8, 'a') + "\xed\xa0\x80", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(is_valid_utf8(text), valid) << testing::PrintToString(text);
}

TEST(AppendUtf8, EncodesEveryScalarValueAndRefusesTheRest) {
    // The boundaries of each length round-trip through the decoder.
    for (char32_t cp : {U'\0', U'\x7f', U'\x80', U'\u07ff', U'\u0800', U'\ud7ff', U'\ue000',
                        U'\uffff', U'\U00010000', U'\U0010FFFF'}) {
        std::string bytes = "x";
        ASSERT_TRUE(append_utf8(bytes, cp)) << std::hex << std::uint32_t(cp);
        const Utf8Step step = decode_utf8(std::string_view(bytes).substr(1));
        ASSERT_EQ(step.status, S::Ok) << std::hex << std::uint32_t(cp);
        EXPECT_EQ(step.cp, cp);
        EXPECT_EQ(step.length, bytes.size() - 1);
    }
    std::string e_acute;
    ASSERT_TRUE(append_utf8(e_acute, U'\u00e9'));
    EXPECT_EQ(e_acute, "\xc3\xa9");
    // Surrogates and values beyond U+10FFFF have no UTF-8 form: nothing is appended.
    for (char32_t cp : {char32_t(0xD800), char32_t(0xDBFF), char32_t(0xDC00), char32_t(0xDFFF),
                        char32_t(0x110000), char32_t(0xFFFFFFFF)}) {
        std::string bytes = "ab";
        EXPECT_FALSE(append_utf8(bytes, cp)) << std::hex << std::uint32_t(cp);
        EXPECT_EQ(bytes, "ab");
    }
}

TEST(IsUtf8Continuation, TellsContinuationBytesFromStarts) {
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(is_utf8_continuation(static_cast<char>(b)), b >= 0x80 && b <= 0xBF) << b;
}

TEST(Utf8, CountsAndCutsCharactersNotBytes) {
    struct Case {
        std::string text;
        std::size_t n;
        std::size_t count;
        std::string first;
    };
    const std::vector<Case> cases = {
        {"", 3, 0, ""},
        {"Technology", 12, 10, "Technology"},
        {"Communication Services", 12, 22, "Communicatio"},
        {"\u00dcn\u00efc\u00f6d\u00e9 S\u00ebct\u00f6r", 12, 14,
         "\u00dcn\u00efc\u00f6d\u00e9 S\u00ebct"},
        {"\u65e5\u672c\u8a9e", 2, 3, "\u65e5\u672c"},
        {"a\U0001F600b", 2, 3, "a\U0001F600"},
        {"abc", 0, 3, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(char_count(c.text), c.count) << c.text;
        EXPECT_EQ(first_chars(c.text, c.n), c.first) << c.text;
    }
}

}  // namespace
}  // namespace tickdeck
