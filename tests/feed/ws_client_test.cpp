#include "utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tickdeck {
namespace {

struct Utf8Case {
    std::string text;
    bool valid;
};

TEST(IsValidUtf8, AcceptsWellFormedAndRefusesTheRest) {
    const std::vector<Utf8Case> cases = {
        {"", true},
        {"{\"type\":\"ping\"}", true},
        {std::string("a\0b", 3), true},
        {"Soci\xc3\xa9t\xc3\xa9 G\xc3\xa9n\xc3\xa9rale", true},
        {"\xe2\x82\xac", true},                  // U+20AC
        {"\xf0\x9f\x93\x88", true},              // U+1F4C8
        {"\xc2\x80", true},                      // U+0080, smallest two-byte form
        {"\xdf\xbf", true},                      // U+07FF
        {"\xe0\xa0\x80", true},                  // U+0800
        {"\xed\x9f\xbf", true},                  // U+D7FF, just below the surrogates
        {"\xee\x80\x80", true},                  // U+E000, just above them
        {"\xef\xbf\xbf", true},                  // U+FFFF
        {"\xf0\x90\x80\x80", true},              // U+10000
        {"\xf4\x8f\xbf\xbf", true},              // U+10FFFF, the last code point
        {"\x80", false},                         // a lone continuation byte
        {"\xbf", false},
        {"\xc0\xaf", false},                     // overlong "/"
        {"\xc1\xbf", false},                     // overlong
        {"\xe0\x80\xaf", false},                 // overlong three-byte form
        {"\xe0\x9f\xbf", false},
        {"\xf0\x80\x80\xaf", false},             // overlong four-byte form
        {"\xf0\x8f\xbf\xbf", false},
        {"\xed\xa0\x80", false},                 // U+D800, a surrogate
        {"\xed\xbf\xbf", false},                 // U+DFFF
        {"\xf4\x90\x80\x80", false},             // U+110000
        {"\xf5\x80\x80\x80", false},
        {"\xff", false},
        {"\xfe", false},
        {"\xc3", false},                         // cut short at the end
        {"\xe2\x82", false},
        {"\xf0\x9f\x93", false},
        {"\xc3(", false},                        // continuation byte missing
        {"\xe2(\xa1", false},
        {"\xf0\x9f(\x88", false},
        {"\xf0\x9f\x93(", false},
        // Long runs exercise the eight-byte step: the fault sits after, inside and at the end.
        {std::string(64, 'a') + "\xc3\xa9" + std::string(13, 'b'), true},
        {std::string(64, 'a') + "\xff" + std::string(13, 'b'), false},
        {std::string(61, 'a') + "\xe2\x82\xac" + std::string(20, 'b'), true},
        {std::string(62, 'a') + "\xe2\x82", false},
        {std::string(7, 'a') + "\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    }
}

}  // namespace
}  // namespace tickdeck
