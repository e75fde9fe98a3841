#include "quic_url.hpp"

#include <gtest/gtest.h>

#include "quic_test_support.hpp"

namespace tickdeck {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;

// One URL and what splitting it gives: an error text, a literal target, or host and port.
struct SplitCase {
    std::string url;
    std::string error;        // expected error, empty when the URL splits
    std::string literal;      // expected literal endpoint as "address port", empty for a host
    std::string server_name;  // with a literal
    std::string host;         // without a literal
    std::uint16_t port = 0;
};

SplitCase fails(std::string url, std::string error) {
    return {std::move(url), std::move(error), "", "", "", 0};
}
SplitCase literal(std::string url, std::string endpoint, std::string name) {
    return {std::move(url), "", std::move(endpoint), std::move(name), "", 0};
}
SplitCase host(std::string url, std::string host, std::uint16_t port) {
    return {std::move(url), "", "", "", std::move(host), port};
}

const std::vector<SplitCase> split_cases = {
    // The scheme prefix, exactly.
    fails("QUIC://127.0.0.1:4433", "QUIC URL must start with quic://"),
    fails("Quic://localhost:4433", "QUIC URL must start with quic://"),
    fails("quic:/localhost:4433", "QUIC URL must start with quic://"),
    fails("https://localhost:4433", "QUIC URL must start with quic://"),
    fails("", "QUIC URL must start with quic://"),
    // No colon after the prefix.
    fails("quic://localhost", "QUIC URL must include port: localhost"),
    fails("quic://", "QUIC URL must include port: "),
    // The port text.
    fails("quic://localhost:", "Invalid port '': cannot parse integer from empty string"),
    fails("quic://localhost:+", "Invalid port '+': invalid digit found in string"),
    fails("quic://localhost:-1", "Invalid port '-1': invalid digit found in string"),
    fails("quic://localhost:4433/path", "Invalid port '4433/path': invalid digit found in string"),
    fails("quic://localhost:4433?x=1", "Invalid port '4433?x=1': invalid digit found in string"),
    fails("quic://localhost: 4433", "Invalid port ' 4433': invalid digit found in string"),
    fails("quic://localhost:65536", "Invalid port '65536': number too large to fit in target type"),
    fails("quic://localhost:70000x",
          "Invalid port '70000x': number too large to fit in target type"),
    fails("quic://localhost:99999999999999999999",
          "Invalid port '99999999999999999999': number too large to fit in target type"),
    fails("quic://[::1]", "Invalid port '1]': invalid digit found in string"),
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

TEST(SplitQuicUrl, GivesTheErrorOrTheParts) {
    for (const auto& c : split_cases) {
        SCOPED_TRACE(c.url);
        QuicUrlParts parts;
        const auto error = testing::thrown_text<QuicError>([&] { parts = split_quic_url(c.url); });
        EXPECT_EQ(error, c.error);
        if (!c.error.empty()) continue;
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

TEST(SplitQuicUrl, KeepsTheScopeOfALinkLocalLiteral) {
    auto parts = split_quic_url("quic://[fe80::1%2]:4433");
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

TEST(ParseQuicUrl, PassesOnTheParsingErrors) {
    EXPECT_EQ(testing::thrown_text<QuicError>(
                  [] { testing::run_coroutine(parse_quic_url("quic://localhost")); }),
              "QUIC URL must include port: localhost");
}

}  // namespace
}  // namespace tickdeck
