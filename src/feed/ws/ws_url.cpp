#include "ws_url.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "url_parts.hpp"
#include "text/decimal.hpp"

namespace tickdeck {
namespace {

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    return std::equal(text.begin(), text.end(), lower.begin(), lower.end(),
                      [](char a, char b) { return ascii_lower(a) == b; });
}

// Leading and trailing controls and spaces are ignored; tabs and line breaks are removed.
std::string without_blanks(std::string_view raw) {
    while (!raw.empty() && is_blank_at_url_end(static_cast<unsigned char>(raw.front())))
        raw.remove_prefix(1);
    while (!raw.empty() && is_blank_at_url_end(static_cast<unsigned char>(raw.back())))
        raw.remove_suffix(1);
    std::string url;
    url.reserve(raw.size());
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') url += c;
    return url;
}

// The URL in the three pieces read below.
struct UrlPieces {
    std::string_view scheme;  // before the first ":"
    std::string_view
        authority;          // after the slashes (either way round), up to path, query or fragment
    std::string_view rest;  // path, query and fragment
};

std::optional<UrlPieces> split_url(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto start = colon + 1;
    while (start < url.size() && (url[start] == '/' || url[start] == '\\')) ++start;
    const auto end = std::min(url.find_first_of("/\\?#", start), url.size());
    return UrlPieces{url.substr(0, colon), url.substr(start, end - start), url.substr(end)};
}

// ---- Scheme: "ws" or "wss", in any case. Gives whether the connection uses TLS.

std::optional<bool> scheme_uses_tls(std::string_view scheme) {
    if (equals_ignoring_case(scheme, "wss")) return true;
    if (equals_ignoring_case(scheme, "ws")) return false;
    return std::nullopt;
}

// ---- Authority: the host, and the port text behind it. User information is never sent
// anywhere, so it is dropped.

struct Host {
    std::string name;  // lower case; an IP address in its standard form
    bool is_ip = false;
    bool bracketed = false;      // an IPv6 address, written "[...]" in the Host header
    std::string_view port_text;  // empty, or ":" and what follows
};

bool is_host_name_char(char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '_';
}

// "[v6]" and whatever follows the bracket.
std::optional<Host> bracketed_host(std::string_view authority) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    auto address = parse_ipv6_literal(authority.substr(1, close - 1));
    if (!address) return std::nullopt;
    return Host{std::move(address->text), true, true, authority.substr(close + 1)};
}

// A name up to the first ":". An IPv4 address in any form the resolver reads ("127.1") is an
// address, written the usual way.
std::optional<Host> named_host(std::string_view authority) {
    const auto colon = authority.find(':');
    const auto name = authority.substr(0, colon);
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_host_name_char))
        return std::nullopt;
    Host host;
    for (char c : name) host.name += ascii_lower(c);
    if (auto ipv4 = parse_ipv4_literal(host.name, Ipv4Forms::Resolver)) {
        host.name = std::move(ipv4->text);
        host.is_ip = true;
    }
    if (colon != std::string_view::npos) host.port_text = authority.substr(colon);
    return host;
}

std::optional<Host> parse_host(std::string_view authority) {
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') return bracketed_host(authority);
    return named_host(authority);
}

// ---- Port: ":" and decimal digits up to 65535; none, or ":" alone, means the default.

std::optional<unsigned> parse_port(std::string_view port_text, unsigned default_port) {
    if (port_text.empty()) return default_port;
    if (port_text.front() != ':') return std::nullopt;
    port_text.remove_prefix(1);
    if (port_text.empty()) return default_port;
    const auto port = parse_decimal(port_text, 65535, PlusSign::Refused);
    if (!port.ok()) return std::nullopt;
    return static_cast<unsigned>(port.value);
}

// ---- Target: the path ("/" when empty) and the query; the fragment stays behind. Controls,
// space, non-ASCII bytes and a few characters more are percent-encoded, so that the request
// line stays one line of three words.

bool fits_request_line(unsigned char c) {
    return c > 0x20 && c < 0x7f;
}
bool stays_in_path(unsigned char c) {
    return fits_request_line(c) &&
           std::string_view("\"<>`{}").find(static_cast<char>(c)) == std::string_view::npos;
}
bool stays_in_query(unsigned char c) {
    return fits_request_line(c) &&
           std::string_view("\"<>'").find(static_cast<char>(c)) == std::string_view::npos;
}

std::string request_target(std::string_view rest) {
    rest = rest.substr(0, rest.find('#'));
    const auto query_start = rest.find('?');
    std::string path(rest.substr(0, query_start));
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty()) path.push_back('/');
    std::string target;
    append_percent_encoded(target, path, stays_in_path);
    if (query_start != std::string_view::npos) {
        target += '?';
        append_percent_encoded(target, rest.substr(query_start + 1), stays_in_query);
    }
    return target;
}

}  // namespace

ParsedUrl<WsEndpoint> parse_ws_url(std::string_view raw) {
    const std::string url = without_blanks(raw);
    const auto pieces = split_url(url);
    if (!pieces) return {std::nullopt, "not a URL: no scheme"};
    const auto tls = scheme_uses_tls(pieces->scheme);
    if (!tls) return {std::nullopt, "not a ws or wss URL"};
    auto host = parse_host(pieces->authority);
    if (!host) return {std::nullopt, "no valid host in the URL"};
    const unsigned default_port = *tls ? 443 : 80;
    const auto port = parse_port(host->port_text, default_port);
    if (!port) return {std::nullopt, "no valid port in the URL"};

    WsEndpoint endpoint;
    endpoint.tls = *tls;
    endpoint.host = std::move(host->name);
    endpoint.host_is_ip = host->is_ip;
    endpoint.port = std::to_string(*port);
    endpoint.host_header = host->bracketed ? "[" + endpoint.host + "]" : endpoint.host;
    if (*port != default_port) endpoint.host_header += ":" + endpoint.port;
    endpoint.target = request_target(pieces->rest);
    return {std::move(endpoint)};
}

}  // namespace tickdeck
