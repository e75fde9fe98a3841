#include "ws_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tickdeck {
namespace {

struct UrlCase {
    std::string url;
    std::optional<WsEndpoint> expected;
};

WsEndpoint endpoint(bool tls, std::string host, bool is_ip, std::string port,
                    std::string host_header, std::string target) {
    return WsEndpoint{
        tls, std::move(host), is_ip, std::move(port), std::move(host_header), std::move(target)};
}

TEST(ParseWsUrl, SchemesHostsPortsAndTargets) {
    const std::vector<UrlCase> cases = {
        // Default ports, and the port left out of Host when it is the scheme's own.
        {"ws://example.com/feed",
         endpoint(false, "example.com", false, "80", "example.com", "/feed")},
        {"wss://example.com/api/ws/scanner?api_key=abc",
         endpoint(true, "example.com", false, "443", "example.com", "/api/ws/scanner?api_key=abc")},
        {"wss://example.com:8443/x",
         endpoint(true, "example.com", false, "8443", "example.com:8443", "/x")},
        {"ws://example.com:443/x",
         endpoint(false, "example.com", false, "443", "example.com:443", "/x")},
        {"wss://example.com:443/x",
         endpoint(true, "example.com", false, "443", "example.com", "/x")},
        {"ws://example.com:/x", endpoint(false, "example.com", false, "80", "example.com", "/x")},
        {"ws://example.com:0080/x",
         endpoint(false, "example.com", false, "80", "example.com", "/x")},
        // Scheme and host compared without case; the host is sent in lower case.
        {"WSS://Example.COM/Path",
         endpoint(true, "example.com", false, "443", "example.com", "/Path")},
        // An empty path is "/", also in front of a query.
        {"ws://h", endpoint(false, "h", false, "80", "h", "/")},
        {"ws://h?a=1", endpoint(false, "h", false, "80", "h", "/?a=1")},
        {"ws://h:9000?a=1", endpoint(false, "h", false, "9000", "h:9000", "/?a=1")},
        // The fragment never travels; a "#" in the key arrives encoded and stays in the query.
        {"ws://h/p?api_key=%23x#frag", endpoint(false, "h", false, "80", "h", "/p?api_key=%23x")},
        {"ws://h/p#frag?not=query", endpoint(false, "h", false, "80", "h", "/p")},
        // IPv6 literals lose their brackets, keep them in Host, and are written canonically.
        {"ws://[::1]:9001/s", endpoint(false, "::1", true, "9001", "[::1]:9001", "/s")},
        {"wss://[2001:DB8:0:0::1]/",
         endpoint(true, "2001:db8::1", true, "443", "[2001:db8::1]", "/")},
        // IPv4 literals are IP addresses (no server name), in every form the resolver takes.
        {"wss://127.0.0.1:4443/", endpoint(true, "127.0.0.1", true, "4443", "127.0.0.1:4443", "/")},
        {"ws://127.1/", endpoint(false, "127.0.0.1", true, "80", "127.0.0.1", "/")},
        {"ws://1host.example/",
         endpoint(false, "1host.example", false, "80", "1host.example", "/")},
        // User information is dropped.
        {"ws://user:secret@h:81/p", endpoint(false, "h", false, "81", "h:81", "/p")},
        // Stray white space around the URL and line breaks inside it are removed; a space
        // or a quote inside is encoded, so the request line cannot be broken.
        {"  ws://h/p\r\nq \n", endpoint(false, "h", false, "80", "h", "/pq")},
        {"ws://h/a b\"c?x=<y z>",
         endpoint(false, "h", false, "80", "h", "/a%20b%22c?x=%3Cy%20z%3E")},
        {"ws://h/caf\xc3\xa9", endpoint(false, "h", false, "80", "h", "/caf%C3%A9")},
        {"ws:\\\\h\\a\\b", endpoint(false, "h", false, "80", "h", "/a/b")},
        // Refused: other schemes, no host, bad hosts, bad ports.
        {"http://h/", std::nullopt},
        {"wsx://h/", std::nullopt},
        {"quic://h:4433", std::nullopt},
        {"h/feed", std::nullopt},
        {"", std::nullopt},
        {"ws://", std::nullopt},
        {"ws:///path", endpoint(false, "path", false, "80", "path", "/")},
        {"ws://:80/", std::nullopt},
        {"ws://h:65536/", std::nullopt},
        {"ws://h:99999999999999999999/", std::nullopt},
        {"ws://h:8x/", std::nullopt},
        {"ws://h:-1/", std::nullopt},
        {"ws://[::1/", std::nullopt},
        {"ws://[::1]x/", std::nullopt},
        {"ws://[not-ip]/", std::nullopt},
        {"ws://[fe80::1%25eth0]/", std::nullopt},
        {"ws://ex ample.com/", std::nullopt},
        {"ws://b\xc3\xbc"
         "cher.example/",
         std::nullopt},
        {"ws://h%2fx/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const ParsedUrl<WsEndpoint> parsed = parse_ws_url(c.url);
        EXPECT_EQ(parsed.value, c.expected);
        // A refusal says why, for the attempt that fails on it.
        EXPECT_EQ(parsed.error.empty(), parsed.ok());
    }
}

}  // namespace
}  // namespace tickdeck
