#include "url_parts.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace tickdeck {

void append_percent_encoded(std::string& out, std::string_view bytes,
                            bool (*stays)(unsigned char)) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (stays(c)) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
    }
}

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

namespace {

// The C library reads up to a NUL byte, so a text holding one would be read as its beginning.
bool holds_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// The forms inet_aton reads: letters, digits and dots only (it would also take an address
// followed by white space and anything after it). A text ending in anything but a digit
// ("0x7f", "127.0.0.1.") is taken as a name.
bool reads_as_resolver_ipv4(const std::string& text, in_addr& address) {
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '.';
    });
    const char last = text.empty() ? '\0' : text.back();
    return plain && last >= '0' && last <= '9' && ::inet_aton(text.c_str(), &address) != 0;
}

}  // namespace

std::optional<Ipv4Literal> parse_ipv4_literal(std::string_view text, Ipv4Forms forms) {
    if (holds_nul(text)) return std::nullopt;
    const std::string terminated(text);
    in_addr address{};
    const bool read = forms == Ipv4Forms::Resolver
                          ? reads_as_resolver_ipv4(terminated, address)
                          : ::inet_pton(AF_INET, terminated.c_str(), &address) == 1;
    char standard[INET_ADDRSTRLEN];
    if (!read || ::inet_ntop(AF_INET, &address, standard, sizeof standard) == nullptr)
        return std::nullopt;
    Ipv4Literal literal{{}, standard};
    std::memcpy(literal.bytes.data(), &address, literal.bytes.size());
    return literal;
}

std::optional<Ipv6Literal> parse_ipv6_literal(std::string_view text) {
    if (holds_nul(text)) return std::nullopt;
    in6_addr address{};
    char standard[INET6_ADDRSTRLEN];
    if (::inet_pton(AF_INET6, std::string(text).c_str(), &address) != 1 ||
        ::inet_ntop(AF_INET6, &address, standard, sizeof standard) == nullptr)
        return std::nullopt;
    Ipv6Literal literal{{}, standard};
    std::memcpy(literal.bytes.data(), &address, literal.bytes.size());
    return literal;
}

bool is_ip_literal(std::string_view name) {
    return parse_ipv4_literal(name, Ipv4Forms::DottedDecimal) || parse_ipv6_literal(name);
}

}  // namespace tickdeck
