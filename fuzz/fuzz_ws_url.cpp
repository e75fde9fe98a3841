// Feeds arbitrary texts to the WebSocket URL parser and checks what must hold of every endpoint
// it gives: the target is one word of a request line that no server reads otherwise (it starts
// with "/", holds only visible ASCII, never a fragment nor a character a request line may not
// carry), the host is a lower-case name or an IP address in its standard form, the Host header
// follows from host and port, and the parts rebuild to a URL that parses to the same endpoint.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "url_parts.hpp"
#include "ws_url.hpp"

namespace {

using tickdeck::WsEndpoint;

void check(bool ok) {
    if (!ok) std::abort();
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

void check_target(std::string_view target) {
    check(!target.empty() && target.front() == '/');
    const std::size_t query = target.find('?');
    for (std::size_t i = 0; i < target.size(); ++i) {
        const char c = target[i];
        check(c > 0x20 && c < 0x7f);
        check(std::string_view("#\"<>").find(c) == std::string_view::npos);
        if (i < query) check(std::string_view("`{}\\").find(c) == std::string_view::npos);
        if (i > query) check(c != '\'');
    }
}

void check_host(const WsEndpoint& endpoint) {
    const std::string& host = endpoint.host;
    check(!host.empty());
    if (endpoint.host_is_ip) {
        const auto v4 = tickdeck::parse_ipv4_literal(host, tickdeck::Ipv4Forms::DottedDecimal);
        const auto v6 = tickdeck::parse_ipv6_literal(host);
        check((v4 && v4->text == host) || (v6 && v6->text == host));
    } else {
        for (char c : host) check(is_name_char(c));
        check(!tickdeck::parse_ipv4_literal(host, tickdeck::Ipv4Forms::Resolver));
    }
}

// The port as decimal digits with no leading zero, 65535 at most.
void check_port(const std::string& port) {
    check(!port.empty() && port.size() <= 5 && (port == "0" || port.front() != '0'));
    for (char c : port) check(c >= '0' && c <= '9');
    check(std::stoul(port) <= 65535);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const auto parsed = tickdeck::parse_ws_url(url);
    check(parsed.error.empty() == parsed.ok());  // a refusal says why
    const std::optional<WsEndpoint>& endpoint = parsed.value;
    if (!endpoint) return 0;

    check_target(endpoint->target);
    check_host(*endpoint);
    check_port(endpoint->port);
    const bool v6 = endpoint->host.find(':') != std::string::npos;
    const std::string host = v6 ? "[" + endpoint->host + "]" : endpoint->host;
    const bool default_port = endpoint->port == (endpoint->tls ? "443" : "80");
    check(endpoint->host_header == (default_port ? host : host + ":" + endpoint->port));

    // The parts, written out again with the port always given, are the same endpoint.
    const std::string again = std::string(endpoint->tls ? "wss" : "ws") + "://" + host + ":" +
                              endpoint->port + endpoint->target;
    check(tickdeck::parse_ws_url(again).value == endpoint);
    return 0;
}
