/*
 * Checks the line that carries the API key and the test for success in a reply. The first must
 * come out as one JSON object ended by a newline, whatever characters the key holds; the second is
 * a plain search for text and does not need valid JSON.
 */
#include "quic_auth.hpp"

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
    // The NUL case needs the `s` suffix: made from a plain literal, the string would stop at the
    // NUL and be empty.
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
        // The fixed text takes 31 bytes, newline included; a\"b escapes to four bytes, so its line
        // has 35.
        EXPECT_EQ(line.size(), 31u + c.escaped.size());
    }
}

TEST(SuccessMarker, IsTheQuotedWordOkAnywhereInTheLine) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"status":"ok"})", true},
        {R"({"ok":true})", true},  // as a member name
        {R"(["error","ok"])", true},
        {R"("ok")", true},
        {R"(not json but "ok" inside)", true},
        {R"({status:ok})", false},  // the word without quotes
        {R"({"status":"OK"})", false},
        {R"({"status":"okay"})", false},
        {R"({"status":" ok"})", false},
        {R"({"status":"denied"})", false},
        {"", false},
    };
    for (const auto& [line, passes] : cases) EXPECT_EQ(has_success_marker(line), passes) << line;
}

}  // namespace
}  // namespace tickdeck
