/*
 * Turns a QUIC URL into the socket address to connect to and the name to verify. The text is split
 * first without any lookup; a literal address is then complete, while a host goes on to a blocking
 * getaddrinfo call on a detached thread. That thread and the waiting coroutine share one
 * reference-counted lookup: the result is stored under its mutex, then an eventfd wakes the
 * coroutine. Failures travel back as error values through each step.
 */
#include "feed/quic_url.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tickdeck {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

constexpr std::string_view SCHEME = "quic://";

QuicError port_error(std::string_view text, std::string_view reason) {
    return QuicError{"Invalid port '" + std::string(text) + "': " + std::string(reason)};
}

// The port of a literal socket address: digits only, at most 65535.
std::optional<std::uint16_t> literal_port(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + std::uint32_t(c - '0');
        // Checked after every digit, so value is at most 65535 before the next multiplication and
        // 32 bits cannot overflow, however long the text is.
        if (value > 0xFFFF) return std::nullopt;
    }
    return std::uint16_t(value);
}

// Decimal digits only, fitting 32 bits: the numeric scope of a literal IPv6 address.
bool is_scope_id(std::string_view text) {
    if (text.empty()) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        // The 64-bit value leaves room for one digit past the 32-bit limit before the check below
        // refuses it.
        value = value * 10 + std::uint64_t(c - '0');
        if (value > 0xFFFFFFFFu) return false;
    }
    return true;
}

// "a.b.c.d:port" or "[v6]:port" (optionally "[v6%scope]:port") as a target, else nothing.
std::optional<QuicTarget> literal_socket_address(std::string_view rest) {
    char text[INET6_ADDRSTRLEN] = {};
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        // For "[::1]:443" the bracket closes at index 4, the colon must be at 5 and the port
        // starts at 6. The size test comes before the index, so a text ending in "]" is never read
        // past its end.
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return std::nullopt;
        auto port = literal_port(rest.substr(close + 2));
        if (!port) return std::nullopt;
        std::string_view inside = rest.substr(1, close - 1);
        std::uint32_t scope = 0;
        if (auto percent = inside.find('%'); percent != std::string_view::npos) {
            auto scope_text = inside.substr(percent + 1);
            if (!is_scope_id(scope_text)) return std::nullopt;
            // is_scope_id has already limited the text to digits that fit 32 bits, so stoul
            // neither throws nor loses bits in the cast.
            scope = std::uint32_t(std::stoul(std::string(scope_text)));
            inside = inside.substr(0, percent);
        }
        in6_addr bytes{};
        if (::inet_pton(AF_INET6, std::string(inside).c_str(), &bytes) != 1) return std::nullopt;
        // Writing the parsed bytes back gives one spelling for every way to write the same
        // address. The scope is not part of those bytes, so it reaches the endpoint but not the
        // server name.
        if (!::inet_ntop(AF_INET6, &bytes, text, sizeof text)) return std::nullopt;
        asio::ip::address_v6::bytes_type raw;
        std::memcpy(raw.data(), &bytes, raw.size());
        return QuicTarget{udp::endpoint(asio::ip::address_v6(raw, scope), *port), text};
    }
    auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto port = literal_port(rest.substr(colon + 1));
    if (!port) return std::nullopt;
    in_addr bytes{};
    // inet_pton wants all four decimal parts: a short form such as "127.1" is no literal and is
    // left to the resolver as a host.
    if (::inet_pton(AF_INET, std::string(rest.substr(0, colon)).c_str(), &bytes) != 1) return std::nullopt;
    if (!::inet_ntop(AF_INET, &bytes, text, sizeof text)) return std::nullopt;
    // address_v4 takes its number in host byte order, hence ntohl; the IPv6 bytes above are copied
    // as they are, since both sides hold them in network order.
    return QuicTarget{udp::endpoint(asio::ip::address_v4(ntohl(bytes.s_addr)), *port), text};
}

// One blocking lookup through getaddrinfo: the first address, or the error.
QuicResult<udp::endpoint> resolve_blocking(const std::string& host, std::uint16_t port) {
    // c_str() would end at the NUL, and the lookup would then be for a shorter name than the one
    // given.
    if (host.find('\0') != std::string::npos)
        return QuicError{"DNS resolution failed for '" + host + "': the host holds a NUL byte"};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) {
        // EAI_SYSTEM only says that a system call failed; the actual reason is in errno, which
        // must be read before another call changes it.
        std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
        return QuicError{"DNS resolution failed for '" + host + "': " + reason};
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    for (const addrinfo* a = found; a; a = a->ai_next) {
        // The length bound keeps the copy below within the endpoint's own storage.
        if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) && a->ai_addrlen <= sizeof(sockaddr_in6)) {
            udp::endpoint endpoint;
            std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
            endpoint.resize(a->ai_addrlen);
            return endpoint;
        }
    }
    return QuicError{"No addresses found for '" + host + "'"};
}

// A lookup shared between the thread that runs it and the coroutine that waits for it.
// The thread signals the end through an eventfd, which stays open as long as either side
// holds the lookup, so a coroutine that has gone away never leaves the thread stuck.
struct Lookup {
    std::mutex mutex;
    // Guarded by the mutex, and empty until the lookup has ended, which is how the waiter tells a
    // finished lookup from any other wake-up.
    std::optional<QuicResult<udp::endpoint>> result;
    int event_fd = -1;
    ~Lookup() {
        if (event_fd >= 0) ::close(event_fd);
    }
};

asio::awaitable<QuicResult<udp::endpoint>> resolve(std::string host, std::uint16_t port) {
    auto lookup = std::make_shared<Lookup>();
    lookup->event_fd = ::eventfd(0, EFD_CLOEXEC);
    if (lookup->event_fd < 0) co_return QuicError{std::string("eventfd failed: ") + std::strerror(errno)};
    // The stream descriptor closes the descriptor it is given, and Lookup closes its own, so each
    // needs one. Both refer to the same eventfd counter, so a write to one makes the other
    // readable.
    int wait_fd = ::dup(lookup->event_fd);
    if (wait_fd < 0) co_return QuicError{std::string("dup failed: ") + std::strerror(errno)};
    asio::posix::stream_descriptor done(co_await asio::this_coro::executor, wait_fd);
    try {
        // The thread captures copies and a share of the lookup, never references to the
        // coroutine's frame, which may be destroyed while getaddrinfo is still blocking.
        std::thread([lookup, host, port] {
            auto result = resolve_blocking(host, port);
            {
                std::lock_guard lock(lookup->mutex);
                lookup->result.emplace(std::move(result));
            }
            // Written after the result is stored: a coroutine woken by it finds the result in
            // place.
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(lookup->event_fd, &one, sizeof one);
        }).detach();
    } catch (const std::system_error& e) {
        co_return QuicError{std::string("cannot start the resolver: ") + e.what()};
    }
    for (;;) {
        auto [ec] = co_await done.async_wait(asio::posix::stream_descriptor::wait_read,
                                             asio::as_tuple(asio::use_awaitable));
        std::lock_guard lock(lookup->mutex);
        // The result is looked at before the wait's error, so a lookup that has finished counts
        // even when the wait itself failed. An interrupted wait without a result just waits again.
        if (lookup->result) co_return std::move(*lookup->result);
        if (ec && ec != asio::error::interrupted) co_return QuicError{"resolver wait failed: " + ec.message()};
    }
}

}  // namespace

QuicResult<std::uint16_t> parse_quic_port(std::string_view text) {
    if (text.empty()) return port_error(text, "cannot parse integer from empty string");
    std::string_view digits = text;
    // Only one sign is dropped, and the error still quotes the text with it: "+" alone and "++1"
    // are both refused for an invalid digit.
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return port_error(text, "invalid digit found in string");
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return port_error(text, "invalid digit found in string");
        value = value * 10 + std::uint32_t(c - '0');
        // The first problem from the left decides the reason: "65536x" is too large, while
        // "6x5536" has an invalid digit.
        if (value > 0xFFFF) return port_error(text, "number too large to fit in target type");
    }
    return std::uint16_t(value);
}

QuicResult<QuicUrlParts> split_quic_url(std::string_view url) {
    if (!url.starts_with(SCHEME)) return QuicError{"QUIC URL must start with quic://"};
    std::string_view rest = url.substr(SCHEME.size());
    // Tried before the plain split, which knows nothing of brackets: "[::1]" without a port falls
    // through to it, splits at its last colon and is refused for the port "1]".
    if (auto target = literal_socket_address(rest)) return QuicUrlParts{std::move(target), {}, 0};
    auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) return QuicError{"QUIC URL must include port: " + std::string(rest)};
    auto port = parse_quic_port(rest.substr(colon + 1));
    if (!port) return port.error();
    return QuicUrlParts{std::nullopt, std::string(rest.substr(0, colon)), *port};
}

// Takes a bare address of either family; brackets or a port make it no literal.
bool is_ip_literal(std::string_view name) {
    std::string text(name);
    in6_addr bytes{};
    return ::inet_pton(AF_INET, text.c_str(), &bytes) == 1 || ::inet_pton(AF_INET6, text.c_str(), &bytes) == 1;
}

asio::awaitable<QuicResult<QuicTarget>> parse_quic_url(std::string url) {
    auto parts = split_quic_url(url);
    if (!parts) co_return parts.error();
    if (parts->literal) co_return std::move(*parts->literal);
    auto endpoint = co_await resolve(parts->host, parts->port);
    if (!endpoint) co_return endpoint.error();
    // The server name stays the host from the URL, not the address found, since the certificate is
    // matched against the name.
    co_return QuicTarget{*endpoint, parts->host};
}

}  // namespace tickdeck
