// The WebSocket request URL taken apart: where to connect and what to ask for.
#pragma once

#include <string>
#include <string_view>

#include "url_parts.hpp"

namespace tickdeck {

// Where one WebSocket request goes, taken from its URL.
struct WsEndpoint {
    bool tls = false;         // "wss" (TLS) rather than "ws"
    std::string host;         // lower-case name or IP literal; IPv6 without brackets
    bool host_is_ip = false;  // an IP literal: no server name indication, IP name check
    std::string port;         // the URL's port, else 80 for "ws" and 443 for "wss"
    std::string host_header;  // host (IPv6 in brackets), then ":port" unless the scheme's default
    std::string target;       // path and query, "/" for an empty path; never the fragment

    bool operator==(const WsEndpoint&) const = default;
};

// Parses a "ws" or "wss" URL (scheme case-insensitive); refuses any other scheme, an empty or
// malformed host (names are ASCII letters, digits, "-", "." and "_"), a bad port. Tabs and
// line breaks are removed and bytes that may not appear in a request line are percent-encoded,
// so the target can never break the handshake request.
ParsedUrl<WsEndpoint> parse_ws_url(std::string_view url);

}  // namespace tickdeck
