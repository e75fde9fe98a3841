#include "quic_auth.hpp"
#include "utf8.hpp"

#include <gtest/gtest.h>

namespace tickdeck {
namespace {

using namespace std::string_literals;

TEST(QuicAuthLine, IsThirtyOneBytesForAnEmptyKey) {
    auto line = quic_auth_line("");
    EXPECT_EQ(line, "{\"action\":\"auth\",\"api_key\":\"\"}\n");
    EXPECT_EQ(line.size(), 31u);
}

TEST(QuicAuthLine, EscapesTheKeyAsAJsonString) {
    struct Case {
        std::string key;
        std::string escaped;
    };
    const std::vector<Case> cases = {
        {"K", "K"},
        {"abc-123_XYZ", "abc-123_XYZ"},
        {"a\"b", "a\\\"b"},
        {"a\\b", "a\\\\b"},
        {"\"\\", "\\\"\\\\"},
        {"/", "/"},  // the solidus needs no escape
        {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {"\x01\x1f", "\\u0001\\u001f"},
        {"\0"s, "\\u0000"},
        {"x\x7fy", "x\x7fy"},  // DEL is not a control character in JSON
        {"cl\xc3\xa9", "cl\xc3\xa9"},
        {"\xf0\x9f\x94\x91", "\xf0\x9f\x94\x91"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        auto line = quic_auth_line(c.key);
        EXPECT_EQ(line, "{\"action\":\"auth\",\"api_key\":\"" + c.escaped + "\"}\n");
        EXPECT_EQ(line.size(), 31u + c.escaped.size());
    }
}

TEST(SuccessMarker, IsTheQuotedWordOkAnywhereInTheLine) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"status":"ok"})", true},
        {R"({"ok":true})", true},           // as a member name
        {R"(["error","ok"])", true},
        {R"("ok")", true},
        {R"(not json but "ok" inside)", true},
        {R"({status:ok})", false},          // the word without quotes
        {R"({"status":"OK"})", false},
        {R"({"status":"okay"})", false},
        {R"({"status":" ok"})", false},
        {R"({"status":"denied"})", false},
        {"", false},
    };
    for (const auto& [line, passes] : cases) EXPECT_EQ(has_success_marker(line), passes) << line;
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"plain ascii, long enough for the eight-byte path", true},
        {"\0"s, true},
        {"caf\xc3\xa9", true},
        {"\xe2\x82\xac", true},                 // U+20AC
        {"\xf0\x9f\x98\x80", true},             // U+1F600
        {"\xf4\x8f\xbf\xbf", true},             // U+10FFFF
        {"\xed\x9f\xbf", true},                 // U+D7FF
        {"\xee\x80\x80", true},                 // U+E000
        {"\xff", false},
        {"\xfe\xff", false},
        {"\x80", false},                        // a lone continuation byte
        {"\xc3", false},                        // truncated at the end
        {"\xe2\x82", false},
        {"caf\xc3\xa9 then \xc3(", false},      // a bad continuation
        {"\xc0\xaf", false},                    // overlong
        {"\xc1\xbf", false},
        {"\xe0\x80\xaf", false},
        {"\xf0\x80\x80\xaf", false},
        {"\xed\xa0\x80", false},                // U+D800, a surrogate
        {"\xed\xbf\xbf", false},                // U+DFFF
        {"\xf4\x90\x80\x80", false},            // above U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"twelve bytes\xff and more ascii after it", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(is_valid_utf8(text), valid) << ::testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace tickdeck
