/*
 * Checks, with tables of inputs and expected results, the helpers that percent-encode bytes and
 * recognise IP address literals. The encoder asks a predicate which bytes stay, so it is tried
 * with is_unreserved and with two constant predicates. The parsers return an optional that holds a
 * standard text and the address bytes; the tables compare the text, and separate checks cover the
 * bytes.
 */
#include "url_parts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tickdeck {
namespace {

// The two extremes: with this predicate even a blank stays, with the next one even letters are
// encoded ("az" gives "%61%7A"), so the encoder must add no rule of its own.
bool keeps_every_byte(unsigned char) {
    return true;
}
bool keeps_no_byte(unsigned char) {
    return false;
}

TEST(AppendPercentEncoded, EncodesTheBytesThatDoNotStay) {
    struct Case {
        std::string bytes;
        bool (*stays)(unsigned char);
        std::string expected;
    };
    // Encoding goes byte by byte, whatever character the bytes belong to: c3 a9 becomes "%C3%A9",
    // in upper-case hexadecimal. The explicit length keeps the zero byte, at which a plain literal
    // would end.
    const std::vector<Case> cases = {
        {"", is_unreserved, ""},
        {"abc-._~XYZ09", is_unreserved, "abc-._~XYZ09"},
        {"a&b=c+d#e/f g", is_unreserved, "a%26b%3Dc%2Bd%23e%2Ff%20g"},
        {"%?", is_unreserved, "%25%3F"},
        {"\xc3\xa9\x01\x7f", is_unreserved, "%C3%A9%01%7F"},
        {std::string("\0\xff", 2), is_unreserved, "%00%FF"},
        {"a b", keeps_every_byte, "a b"},
        {"az", keeps_no_byte, "%61%7A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        // Starting with text in place shows that the function appends and does not replace.
        std::string out = "prefix:";
        append_percent_encoded(out, c.bytes, c.stays);
        EXPECT_EQ(out, "prefix:" + c.expected);
    }
}

TEST(IsUnreserved, LettersDigitsAndFourMarks) {
    std::string kept;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end. Bytes are kept in ascending order, which is why the expected text has "_" between
    // the two cases and "~" last.
    for (int c = 0; c < 256; ++c)
        if (is_unreserved(static_cast<unsigned char>(c))) kept += static_cast<char>(c);
    EXPECT_EQ(kept, "-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~");
}

struct Ipv4Case {
    std::string text;
    std::optional<std::string> dotted_decimal;  // standard form when read as dotted decimal
    std::optional<std::string> resolver;        // standard form when read in the resolver's forms
};

TEST(ParseIpv4Literal, DottedDecimalOrTheResolversForms) {
    const std::vector<Ipv4Case> cases = {
        {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
        {"0.0.0.0", "0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255", "255.255.255.255"},
        // Forms only the resolver reads: short, hexadecimal, octal, one number.
        {"127.1", std::nullopt, "127.0.0.1"},
        {"0x7f.0.0.1", std::nullopt, "127.0.0.1"},
        {"0X7F.0.0.1", std::nullopt, "127.0.0.1"},
        {"01.2.3.4", std::nullopt, "1.2.3.4"},
        {"2130706433", std::nullopt, "127.0.0.1"},
        // Names, and texts neither reads.
        {"0x7f", std::nullopt, std::nullopt},
        {"127.0.0.1.", std::nullopt, std::nullopt},
        {"1host.example", std::nullopt, std::nullopt},
        {"localhost", std::nullopt, std::nullopt},
        {"256.0.0.1", std::nullopt, std::nullopt},
        {"1.2.3.4.5", std::nullopt, std::nullopt},
        {"1-2", std::nullopt, std::nullopt},
        {"::1", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"1.2.3.4 5", std::nullopt, std::nullopt},
        {" 1.2.3.4", std::nullopt, std::nullopt},
        {std::string("1.2.3.4\0x", 9), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const auto strict = parse_ipv4_literal(c.text, Ipv4Forms::DottedDecimal);
        const auto lenient = parse_ipv4_literal(c.text, Ipv4Forms::Resolver);
        // A refused text becomes nullopt, so one comparison covers both the refusal and the
        // standard form.
        EXPECT_EQ(strict ? std::optional(strict->text) : std::nullopt, c.dotted_decimal);
        EXPECT_EQ(lenient ? std::optional(lenient->text) : std::nullopt, c.resolver);
    }
}

TEST(ParseIpv4Literal, GivesTheBytesInNetworkOrder) {
    const auto literal = parse_ipv4_literal("192.0.2.7", Ipv4Forms::DottedDecimal);
    ASSERT_TRUE(literal);
    // Network order puts the first number written first, so bytes[0] is 192 whatever the machine's
    // own byte order.
    EXPECT_EQ(literal->bytes, (std::array<unsigned char, 4>{192, 0, 2, 7}));
}

TEST(ParseIpv6Literal, WritesTheStandardForm) {
    // The standard form is lower case and shortens the longest run of zero groups: 1:0:0:1:0:0:0:1
    // has runs of two and three, and the three become "::". Brackets and a zone after "%" are
    // refused, so a caller has to take them off first.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"::1", "::1"},
        {"2001:DB8:0:0::1", "2001:db8::1"},
        {"2001:db8:0:0:0:0:0:1", "2001:db8::1"},
        {"1:0:0:1:0:0:0:1", "1:0:0:1::1"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"::", "::"},
        {"[::1]", std::nullopt},
        {"fe80::1%2", std::nullopt},
        {"fe80::1%25eth0", std::nullopt},
        {"not-ip", std::nullopt},
        {"127.0.0.1", std::nullopt},
        {"1:2:3:4:5:6:7:8:9", std::nullopt},
        {"", std::nullopt},
        {std::string("::1\0junk", 8), std::nullopt},
    };
    for (const auto& [text, standard] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        const auto literal = parse_ipv6_literal(text);
        EXPECT_EQ(literal ? std::optional(literal->text) : std::nullopt, standard);
    }
    const auto loopback = parse_ipv6_literal("::1");
    ASSERT_TRUE(loopback);
    EXPECT_EQ(loopback->bytes,
              (std::array<unsigned char, 16>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(IsIpLiteral, TellsAddressesFromHostNames) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"127.0.0.1", true},   {"::1", true},
        {"2001:db8::1", true}, {"localhost", false},
        {"[::1]", false},      {"1.2.3", false},
        {"", false},           {"scanner.example", false},
        {"01.2.3.4", false},   {"::ffff:1.2.3.4", true},
    };
    for (const auto& [name, literal] : cases) EXPECT_EQ(is_ip_literal(name), literal) << name;
}

}  // namespace
}  // namespace tickdeck
