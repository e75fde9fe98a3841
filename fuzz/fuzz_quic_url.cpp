// Feeds arbitrary texts to the QUIC URL's parser (the URL split without the resolver, and the
// port on its own) and checks what must hold: a port is accepted exactly when it is an optional
// "+" and digits up to 65535, every refusal gives one of the parser's own texts, a literal
// address's server name is its standard form, and the parts rebuild to a URL that splits the
// same way.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "quic_url.hpp"
#include "url_parts.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// The port's value read plainly, or nothing for any other text.
std::optional<std::uint64_t> plain_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = std::min<std::uint64_t>(value * 10 + std::uint64_t(c - '0'), 1'000'000);
    }
    if (value > 65535) return std::nullopt;
    return value;
}

void check_port(std::string_view text) {
    const auto expected = plain_port(text);
    const auto port = tickdeck::parse_quic_port(text);
    if (expected) {
        check(port.ok() && *port.value == *expected && port.error.empty());
    } else {
        check(!port.ok() && port.error.starts_with("Invalid port '" + std::string(text) + "': "));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    check_port(url);

    const auto split = tickdeck::split_quic_url(url);
    if (!split.ok()) {
        const std::string_view error = split.error;
        check(error == "QUIC URL must start with quic://" ||
              error.starts_with("QUIC URL must include port: ") ||
              error.starts_with("Invalid port '"));
        return 0;
    }
    check(url.starts_with("quic://") && split.error.empty());
    const tickdeck::QuicUrlParts& parts = *split.value;
    std::string again;
    if (parts.literal) {
        // A literal address: its name is the address's standard text, with no scope.
        const auto& target = *parts.literal;
        const auto address = target.endpoint.address();
        check(parts.host.empty() && parts.port == 0);
        if (address.is_v4()) {
            const auto v4 = tickdeck::parse_ipv4_literal(target.server_name,
                                                         tickdeck::Ipv4Forms::DottedDecimal);
            check(v4 && v4->text == target.server_name && v4->bytes == address.to_v4().to_bytes());
            again = "quic://" + target.server_name;
        } else {
            const auto v6 = tickdeck::parse_ipv6_literal(target.server_name);
            check(v6 && v6->text == target.server_name && v6->bytes == address.to_v6().to_bytes());
            const auto scope = address.to_v6().scope_id();
            again = "quic://[" + target.server_name +
                    (scope != 0 ? "%" + std::to_string(scope) : "") + "]";
        }
        again += ":" + std::to_string(target.endpoint.port());
    } else {
        // A host and a port: the host is all before the last colon, written again as it was;
        // a "+" keeps the port from reading as part of a literal address.
        check(url.substr(7).rfind(':') == parts.host.size());
        again = "quic://" + parts.host + ":+" + std::to_string(parts.port);
    }
    check(tickdeck::split_quic_url(again).value == parts);
    return 0;
}
