#include "quic_url.hpp"

#include <netdb.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "url_parts.hpp"
#include "text/decimal.hpp"

namespace tickdeck {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

constexpr std::string_view scheme = "quic://";

ParsedUrl<std::uint16_t> port_refused(std::string_view text, std::string_view reason) {
    return {std::nullopt, "Invalid port '" + std::string(text) + "': " + std::string(reason)};
}

// The port of a literal socket address: digits only, at most 65535.
std::optional<std::uint16_t> literal_port(std::string_view text) {
    const auto port = parse_decimal(text, 0xFFFF, PlusSign::Refused);
    if (!port.ok()) return std::nullopt;
    return std::uint16_t(port.value);
}

// "[v6]:port", optionally "[v6%scope]:port" with a numeric scope, as a target.
std::optional<QuicTarget> literal_ipv6_address(std::string_view rest) {
    // Needs `rest` to start with '[', as the caller checks, so `close - 1` below cannot wrap. For
    // "[::1]:443" `close` is 4, the colon stands at 5, the port starts at 6 and the 3 characters
    // from 1 on are the address.
    const auto close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
        return std::nullopt;
    const auto port = literal_port(rest.substr(close + 2));
    if (!port) return std::nullopt;
    std::string_view inside = rest.substr(1, close - 1);
    // Stays 0 when no scope is given; "fe80::1%2" gives scope 2 and leaves "fe80::1" to parse.
    std::uint32_t scope = 0;
    if (const auto percent = inside.find('%'); percent != std::string_view::npos) {
        const auto scope_id =
            parse_decimal(inside.substr(percent + 1), 0xFFFFFFFF, PlusSign::Refused);
        if (!scope_id.ok()) return std::nullopt;
        scope = std::uint32_t(scope_id.value);
        inside = inside.substr(0, percent);
    }
    auto address = parse_ipv6_literal(inside);
    if (!address) return std::nullopt;
    return QuicTarget{udp::endpoint(asio::ip::address_v6(address->bytes, scope), *port),
                      std::move(address->text)};
}

// "a.b.c.d:port" as a target.
std::optional<QuicTarget> literal_ipv4_address(std::string_view rest) {
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto port = literal_port(rest.substr(colon + 1));
    if (!port) return std::nullopt;
    auto address = parse_ipv4_literal(rest.substr(0, colon), Ipv4Forms::DottedDecimal);
    if (!address) return std::nullopt;
    return QuicTarget{udp::endpoint(asio::ip::address_v4(address->bytes), *port),
                      std::move(address->text)};
}

// "a.b.c.d:port" or "[v6]:port" as a target, else nothing.
std::optional<QuicTarget> literal_socket_address(std::string_view rest) {
    if (!rest.empty() && rest.front() == '[') return literal_ipv6_address(rest);
    return literal_ipv4_address(rest);
}

// One blocking lookup through getaddrinfo: the first address; throws the error.
udp::endpoint resolve_blocking(const std::string& host, std::uint16_t port) {
    // getaddrinfo would stop at the NUL and look up a shorter name than the one given.
    if (host.find('\0') != std::string::npos)
        throw QuicError("DNS resolution failed for '" + host + "': the host holds a NUL byte");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type, or the list would repeat an address for each type.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) {
        // EAI_SYSTEM means that the cause is in errno, which is read before another call can
        // change it.
        std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
        throw QuicError("DNS resolution failed for '" + host + "': " + reason);
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    for (const addrinfo* a = found; a; a = a->ai_next) {
        // The length test keeps the copy below within the endpoint's own storage.
        if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) &&
            a->ai_addrlen <= sizeof(sockaddr_in6)) {
            udp::endpoint endpoint;
            std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
            endpoint.resize(a->ai_addrlen);
            return endpoint;
        }
    }
    throw QuicError("No addresses found for '" + host + "'");
}

// A lookup shared between the thread that runs it and the coroutine that waits for it.
// The thread signals the end through an eventfd, which stays open as long as either side
// holds the lookup, so a coroutine that has gone away never leaves the thread stuck.
struct Lookup {
    // Guards `done`, `endpoint` and `failure`. `event_fd` is set before the thread starts and
    // stays unchanged until the destructor.
    std::mutex mutex;
    bool done = false;
    udp::endpoint endpoint;
    std::exception_ptr failure;
    int event_fd = -1;
    ~Lookup() {
        if (event_fd >= 0) ::close(event_fd);
    }
};

asio::awaitable<udp::endpoint> resolve(std::string host, std::uint16_t port) {
    auto lookup = std::make_shared<Lookup>();
    lookup->event_fd = ::eventfd(0, EFD_CLOEXEC);
    if (lookup->event_fd < 0)
        throw QuicError(std::string("eventfd failed: ") + std::strerror(errno));
    // The stream descriptor closes the descriptor it is given, and Lookup closes its own. With a
    // duplicate each side closes one, and the thread can still write after the coroutine is gone.
    int wait_fd = ::dup(lookup->event_fd);
    if (wait_fd < 0) throw QuicError(std::string("dup failed: ") + std::strerror(errno));
    asio::posix::stream_descriptor done(co_await asio::this_coro::executor, wait_fd);
    try {
        std::thread([lookup, host, port] {
            udp::endpoint endpoint;
            std::exception_ptr failure;
            // An exception that left the thread's function would end the process, so it is carried
            // over to the coroutine.
            try {
                endpoint = resolve_blocking(host, port);
            } catch (...) {
                failure = std::current_exception();
            }
            {
                // The result is stored before the eventfd is written, so a coroutine woken by the
                // write finds it.
                std::lock_guard lock(lookup->mutex);
                lookup->done = true;
                lookup->endpoint = endpoint;
                lookup->failure = failure;
            }
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(lookup->event_fd, &one, sizeof one);
        }).detach();
    } catch (const std::system_error& e) {
        throw QuicError(std::string("cannot start the resolver: ") + e.what());
    }
    for (;;) {
        auto [ec] = co_await done.async_wait(asio::posix::stream_descriptor::wait_read,
                                             asio::as_tuple(asio::use_awaitable));
        // Taken after the wait, so the lock is not held while the coroutine is suspended. The
        // outcome is looked at before `ec`: a finished lookup counts even if the wait itself
        // failed. A wake-up with neither goes round again.
        std::lock_guard lock(lookup->mutex);
        if (lookup->failure) std::rethrow_exception(lookup->failure);
        if (lookup->done) co_return lookup->endpoint;
        if (ec && ec != asio::error::interrupted)
            throw QuicError("resolver wait failed: " + ec.message());
    }
}

}  // namespace

ParsedUrl<std::uint16_t> parse_quic_port(std::string_view text) {
    const auto port = parse_decimal(text, 0xFFFF, PlusSign::Allowed);
    switch (port.fault) {
        case DecimalFault::None:
            return {std::uint16_t(port.value)};
        case DecimalFault::Empty:
            return port_refused(text, "cannot parse integer from empty string");
        case DecimalFault::NotADigit:
            return port_refused(text, "invalid digit found in string");
        case DecimalFault::TooLarge:
            return port_refused(text, "number too large to fit in target type");
    }
    // Reached only by a fault value that has no case above.
    return port_refused(text, "invalid digit found in string");
}

ParsedUrl<QuicUrlParts> split_quic_url(std::string_view url) {
    if (!url.starts_with(scheme)) return {std::nullopt, "QUIC URL must start with quic://"};
    std::string_view rest = url.substr(scheme.size());
    // Host and port stay empty and 0 here, because the target's endpoint already holds both.
    if (auto target = literal_socket_address(rest)) {
        return {QuicUrlParts{std::move(target), {}, 0}};
    }
    // The last colon, so an IPv6 address without brackets keeps its own: "::1:443" gives host
    // "::1" and port 443.
    auto colon = rest.rfind(':');
    if (colon == std::string_view::npos)
        return {std::nullopt, "QUIC URL must include port: " + std::string(rest)};
    auto port = parse_quic_port(rest.substr(colon + 1));
    if (!port.ok()) return {std::nullopt, std::move(port.error)};
    return {QuicUrlParts{std::nullopt, std::string(rest.substr(0, colon)), *port.value}};
}

// `url` is taken by value because the coroutine starts only once it is awaited, when a caller's
// temporary could be gone.
asio::awaitable<QuicTarget> parse_quic_url(std::string url) {
    auto parsed = split_quic_url(url);
    if (!parsed.ok()) throw QuicError(parsed.error);
    QuicUrlParts& parts = *parsed.value;
    if (parts.literal) co_return std::move(*parts.literal);
    auto endpoint = co_await resolve(parts.host, parts.port);
    co_return QuicTarget{endpoint, parts.host};
}

}  // namespace tickdeck
