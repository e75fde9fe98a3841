// What the feed's URLs share: how a parser answers, percent-encoding, and IP addresses written
// where a host goes.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tickdeck {

// What the parsers of the feed's URLs (and of their ports) give: the value they took from the
// text, or, when they refused it, why. An attempt whose URL is refused fails with `error`.
template <class T>
struct ParsedUrl {
    std::optional<T> value;
    std::string error = {};  // empty when there is a value

    bool ok() const { return value.has_value(); }
};

// Appends `bytes` to `out`, every byte that `stays` refuses written as "%" and two upper-case
// hexadecimal digits.
void append_percent_encoded(std::string& out, std::string_view bytes, bool (*stays)(unsigned char));

// The unreserved characters of RFC 3986: ASCII letters, digits, "-", ".", "_" and "~".
bool is_unreserved(unsigned char c);

// The bytes a URL may begin or end with that its parser ignores there: controls and space.
inline bool is_blank_at_url_end(unsigned char c) {
    return c <= 0x20;
}

// How an IPv4 address may be written: only as four decimal parts ("127.0.0.1"), or in every
// form the C library's resolver reads as an address ("127.1", "0x7f.0.0.1"), which the
// resolver would connect to without a lookup.
enum class Ipv4Forms { DottedDecimal, Resolver };

// An address and its standard text form: dotted decimal for IPv4, RFC 5952 for IPv6 (lower
// case, zeros compressed, no brackets). The bytes are in network order.
struct Ipv4Literal {
    std::array<unsigned char, 4> bytes{};
    std::string text;
};
struct Ipv6Literal {
    std::array<unsigned char, 16> bytes{};
    std::string text;
};

// An IPv4 address written in one of `forms`; nothing for anything else.
std::optional<Ipv4Literal> parse_ipv4_literal(std::string_view text, Ipv4Forms forms);

// An IPv6 address without brackets and without a zone ("::1", "::ffff:1.2.3.4"); nothing for
// anything else.
std::optional<Ipv6Literal> parse_ipv6_literal(std::string_view text);

// Whether `name` is a dotted-decimal IPv4 or an IPv6 address (no brackets), not a host name.
bool is_ip_literal(std::string_view name);

}  // namespace tickdeck
