// The QUIC endpoint URL: "quic://" then a host and a port, or a literal socket address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "quic_error.hpp"
#include "url_parts.hpp"

namespace tickdeck {

// Where one attempt connects: the socket address and the name the certificate must match.
struct QuicTarget {
    boost::asio::ip::udp::endpoint endpoint;
    std::string server_name;
    friend bool operator==(const QuicTarget&, const QuicTarget&) = default;
};

// The URL taken apart without the resolver: either a literal socket address (the target
// itself) or a host to resolve and its port.
struct QuicUrlParts {
    std::optional<QuicTarget> literal;
    std::string host;  // empty for a literal
    std::uint16_t port = 0;
    friend bool operator==(const QuicUrlParts&, const QuicUrlParts&) = default;
};

// An unsigned 16-bit decimal port: an optional "+", then one or more digits, 0 to 65535.
// Refused with "Invalid port '{text}': {reason}", the reason naming an empty text, a
// character that is no digit, or a value too large (whichever the digits show first, left to
// right).
ParsedUrl<std::uint16_t> parse_quic_port(std::string_view text);

// Checks in order: the exact "quic://" prefix ("QUIC URL must start with quic://"); a literal
// IPv4 "a.b.c.d:port" or IPv6 "[v6]:port" (server name: the address in standard text form,
// RFC 5952 for IPv6, no brackets); else a split at the last colon ("QUIC URL must include
// port: {rest}"), the host being everything before it, and the port text after it
// (parse_quic_port). A refusal gives the text quoted here.
ParsedUrl<QuicUrlParts> split_quic_url(std::string_view url);

// The attempt's first step: split_quic_url, then, for a host, the system resolver on a thread of
// its own so that a slow lookup never holds a worker thread or delays quitting: "DNS resolution
// failed for '{host}': {reason}" or "No addresses found for '{host}'"; the first address is the
// target and the server name is the host exactly as written. A refused URL and a failed lookup
// throw QuicError with their text.
boost::asio::awaitable<QuicTarget> parse_quic_url(std::string url);

}  // namespace tickdeck
