#include "quic_url.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quic_test_support.hpp"

namespace tickdeck {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;

// One URL and what splitting it gives: a refusal, a literal target, or host and port.
struct SplitCase {
    std::string url;
    std::string refusal;      // how the refusal's text starts, empty when the URL splits
    std::string literal;      // expected literal endpoint as "address port", empty for a host
    std::string server_name;  // with a literal
    std::string host;         // without a literal
    std::uint16_t port = 0;
};

// The three refusals, each told by the text it starts with: the prefix is not "quic://"; no
// colon follows it (the text names the rest); the port text, quoted, is no port (a reason
// follows).
SplitCase no_scheme(std::string url) {
    return {std::move(url), "QUIC URL must start with quic://", "", "", "", 0};
}
SplitCase no_port(std::string url, const std::string& rest) {
    return {std::move(url), "QUIC URL must include port: " + rest, "", "", "", 0};
}
SplitCase bad_port(std::string url, const std::string& port_text) {
    return {std::move(url), "Invalid port '" + port_text + "': ", "", "", "", 0};
}
SplitCase literal(std::string url, std::string endpoint, std::string name) {
    return {std::move(url), "", std::move(endpoint), std::move(name), "", 0};
}
SplitCase host(std::string url, std::string host, std::uint16_t port) {
    return {std::move(url), "", "", "", std::move(host), port};
}

const std::vector<SplitCase> split_cases = {
    // The scheme prefix, exactly.
    no_scheme("QUIC://127.0.0.1:4433"),
    no_scheme("Quic://localhost:4433"),
    no_scheme("quic:/localhost:4433"),
    no_scheme("https://localhost:4433"),
    no_scheme(""),
    // No colon after the prefix.
    no_port("quic://localhost", "localhost"),
    no_port("quic://", ""),
    // The port text: empty, no digit, or too large.
    bad_port("quic://localhost:", ""),
    bad_port("quic://localhost:+", "+"),
    bad_port("quic://localhost:-1", "-1"),
    bad_port("quic://localhost:4433/path", "4433/path"),
    bad_port("quic://localhost:4433?x=1", "4433?x=1"),
    bad_port("quic://localhost: 4433", " 4433"),
    bad_port("quic://localhost:65536", "65536"),
    bad_port("quic://localhost:70000x", "70000x"),
    bad_port("quic://localhost:99999999999999999999", "99999999999999999999"),
    bad_port("quic://[::1]", "1]"),
    host("quic://localhost:+4433", "localhost", 4433),
    host("quic://localhost:65535", "localhost", 65535),
    host("quic://localhost:0", "localhost", 0),
    host("quic://scanner.example:04433", "scanner.example", 4433),
    // Literal socket addresses: the resolver is not needed; the name is the standard text form.
    literal("quic://127.0.0.1:4433", "127.0.0.1 4433", "127.0.0.1"),
    literal("quic://0.0.0.0:1", "0.0.0.0 1", "0.0.0.0"),
    literal("quic://[::1]:4433", "::1 4433", "::1"),
    literal("quic://[2001:db8:0:0:0:0:0:1]:1", "2001:db8::1 1", "2001:db8::1"),
    literal("quic://[2001:DB8:0000::0001]:443", "2001:db8::1 443", "2001:db8::1"),
    literal("quic://[1:0:0:1:0:0:0:1]:443", "1:0:0:1::1 443", "1:0:0:1::1"),
    literal("quic://[::ffff:192.0.2.1]:443", "::ffff:192.0.2.1 443", "::ffff:192.0.2.1"),
    // Not literal socket addresses: split at the last colon, the host exactly as written.
    host("quic://127.0.0.1:+4433", "127.0.0.1", 4433),
    host("quic://[::1]:+4433", "[::1]", 4433),
    host("quic://01.2.3.4:1", "01.2.3.4", 1),
    host("quic://::1:4433", "::1", 4433),
    host("quic://a:b:4433", "a:b", 4433),
    host("quic://:4433", "", 4433),
};

std::string describe(const udp::endpoint& e) {
    return e.address().to_string() + " " + std::to_string(e.port());
}

TEST(SplitQuicUrl, RefusesOrGivesTheParts) {
    for (const auto& c : split_cases) {
        SCOPED_TRACE(c.url);
        const ParsedUrl<QuicUrlParts> parsed = split_quic_url(c.url);
        ASSERT_EQ(parsed.ok(), c.refusal.empty()) << parsed.error;
        if (!parsed.ok()) {
            EXPECT_TRUE(parsed.error.starts_with(c.refusal)) << parsed.error;
            continue;
        }
        const QuicUrlParts& parts = *parsed.value;
        if (!c.literal.empty()) {
            ASSERT_TRUE(parts.literal.has_value());
            EXPECT_EQ(describe(parts.literal->endpoint), c.literal);
            EXPECT_EQ(parts.literal->server_name, c.server_name);
        } else {
            EXPECT_FALSE(parts.literal.has_value());
            EXPECT_EQ(parts.host, c.host);
            EXPECT_EQ(parts.port, c.port);
        }
    }
}

// A refused port says which fault it has, the first the digits show read left to right: an
// empty text, a byte that is no digit, or a value too large. Each fault has its own reason.
TEST(ParseQuicPort, TellsTheThreeFaultsApart) {
    const auto reason = [](const std::string& text) {
        const ParsedUrl<std::uint16_t> parsed = parse_quic_port(text);
        EXPECT_FALSE(parsed.ok()) << text;
        const std::string start = "Invalid port '" + text + "': ";
        EXPECT_TRUE(parsed.error.starts_with(start)) << parsed.error;
        return parsed.error.substr(std::min(start.size(), parsed.error.size()));
    };
    const std::string empty = reason(""), no_digit = reason("4x"), too_large = reason("65536");
    EXPECT_FALSE(empty.empty());
    EXPECT_NE(empty, no_digit);
    EXPECT_NE(empty, too_large);
    EXPECT_NE(no_digit, too_large);
    EXPECT_EQ(reason("+"), no_digit);
    EXPECT_EQ(reason("7x0000"), no_digit);
    EXPECT_EQ(reason("70000x"), too_large);
    EXPECT_EQ(reason("99999999999999999999"), too_large);
}

TEST(SplitQuicUrl, KeepsTheScopeOfALinkLocalLiteral) {
    const auto parsed = split_quic_url("quic://[fe80::1%2]:4433");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    const QuicUrlParts& parts = *parsed.value;
    ASSERT_TRUE(parts.literal.has_value());
    EXPECT_EQ(parts.literal->endpoint.address().to_v6().scope_id(), 2u);
    EXPECT_EQ(parts.literal->server_name, "fe80::1");
}

TEST(ParseQuicUrl, ALiteralNeedsNoResolver) {
    auto target = testing::run_coroutine(parse_quic_url("quic://[::1]:4433"));
    EXPECT_EQ(target.endpoint, udp::endpoint(make_address("::1"), 4433));
    EXPECT_EQ(target.server_name, "::1");
}

TEST(ParseQuicUrl, ResolvesAHostAndKeepsItAsTheServerName) {
    auto target = testing::run_coroutine(parse_quic_url("quic://localhost:4433"));
    EXPECT_TRUE(target.endpoint.address().is_loopback()) << target.endpoint.address().to_string();
    EXPECT_EQ(target.endpoint.port(), 4433);
    EXPECT_EQ(target.server_name, "localhost");
}

TEST(ParseQuicUrl, ResolvesAnAddressWrittenWithAPlusSignedPort) {
    auto target = testing::run_coroutine(parse_quic_url("quic://127.0.0.1:+4433"));
    EXPECT_EQ(target.endpoint, udp::endpoint(make_address("127.0.0.1"), 4433));
    EXPECT_EQ(target.server_name, "127.0.0.1");
}

TEST(ParseQuicUrl, ReportsAResolverFailureWithTheHost) {
    const auto error = testing::thrown_text<QuicError>(
        [] { testing::run_coroutine(parse_quic_url("quic://bad host:4433")); });
    EXPECT_TRUE(error.starts_with("DNS resolution failed for 'bad host': ")) << error;
    EXPECT_GT(error.size(), std::string("DNS resolution failed for 'bad host': ").size());
}

// A refused URL fails the attempt's first step with the refusal.
TEST(ParseQuicUrl, FailsWithTheRefusalOfTheSplit) {
    for (const char* url : {"quic:/localhost:4433", "quic://localhost", "quic://localhost:x"}) {
        SCOPED_TRACE(url);
        const std::string error =
            testing::thrown_text<QuicError>([url] { testing::run_coroutine(parse_quic_url(url)); });
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error, split_quic_url(url).error);
    }
}

}  // namespace
}  // namespace tickdeck
