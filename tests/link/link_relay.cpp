#include "link_relay.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <deque>
#include <exception>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace tickdeck::testing {
namespace {

namespace ip = boost::asio::ip;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// The longest delay or jitter a shape may ask for, and the longest lifetime taken as given (a
// longer one is cut to it): far beyond any test, near enough that no time point overflows.
constexpr auto longest_delay = std::chrono::minutes(1);
constexpr auto longest_lifetime = std::chrono::hours(24);

// The largest datagram, and the most a relay reads from one socket before it looks at the
// others again.
constexpr std::size_t datagram_capacity = 65'535;
constexpr int datagrams_per_turn = 64;
constexpr std::size_t tcp_read_size = 64 * 1024;
// Asked of the kernel for each relay socket (it grants what its limits allow), so that a burst
// waits in the socket rather than being lost before the relay reads it.
constexpr int socket_buffer_size = 4 << 20;

std::system_error os_error(const char* what) {
    return {errno, std::system_category(), what};
}

// A file descriptor, closed by its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

void check_loopback(const ip::address& address) {
    // Asio's test: 127.0.0.0/8 for IPv4, ::1 alone for IPv6 (a mapped 127.x address is refused).
    if (!address.is_loopback()) {
        throw std::invalid_argument("a relay forwards only to a loopback address, not " +
                                    address.to_string());
    }
}

ip::address loopback_of(const ip::address& address) {
    if (address.is_v4()) return ip::address_v4::loopback();
    return ip::address_v6::loopback();
}

std::chrono::milliseconds checked_lifetime(std::chrono::milliseconds lifetime) {
    if (lifetime.count() < 0) throw std::invalid_argument("a relay's lifetime cannot be negative");
    return std::min<std::chrono::milliseconds>(lifetime, longest_lifetime);
}

void check_delay(microseconds delay, const char* what) {
    if (delay.count() < 0 || delay > longest_delay) {
        throw std::invalid_argument(std::string("a relay's ") + what +
                                    " must be from 0 to a minute");
    }
}

void set_option(const Fd& fd, int level, int name, int value) {
    if (::setsockopt(fd.get(), level, name, &value, sizeof value) < 0) throw os_error("setsockopt");
}

Fd open_socket(int family, int type) {
    Fd fd(::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw os_error("socket");
    return fd;
}

// Binds `fd` to `local` (port 0 for any free one) and gives back the endpoint it got.
template <class Endpoint>
Endpoint bind_to(const Fd& fd, Endpoint local) {
    if (::bind(fd.get(), local.data(), static_cast<socklen_t>(local.size())) < 0)
        throw os_error("bind");
    auto length = static_cast<socklen_t>(local.capacity());
    if (::getsockname(fd.get(), local.data(), &length) < 0) throw os_error("getsockname");
    local.resize(length);
    return local;
}

template <class Endpoint>
std::string text_of(const Endpoint& endpoint) {
    const auto address = endpoint.address().to_string();
    const auto port = std::to_string(endpoint.port());
    return endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

timespec timeout_until(Clock::time_point due, Clock::time_point now) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::max(due - now, Clock::duration::zero()));
    return {static_cast<std::time_t>(left.count() / 1'000'000'000),
            static_cast<long>(left.count() % 1'000'000'000)};
}

// Wakes a relay's thread out of its poll, for good: the thread then ends.
class StopSignal {
public:
    StopSignal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (fd_.get() < 0) throw os_error("eventfd");
    }
    int fd() const { return fd_.get(); }
    void raise() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd_.get(), &one, sizeof one);
    }

private:
    Fd fd_;
};

// Runs `body` on a thread of its own; a failure there is told on stderr and ends the relaying
// (the test then misses what it waits for).
template <class Body>
std::thread relay_thread(const char* name, Body body) {
    return std::thread([name, body] {
        try {
            body();
        } catch (const std::exception& e) {
            std::cerr << name << " stopped: " << e.what() << '\n';
        }
    });
}

// The draws of one direction of a link, from the link's seed.
class Draws {
public:
    Draws(std::uint64_t seed, std::uint64_t direction)
        : engine_(split_mix(split_mix(seed) + direction)) {}

    bool drop(double share) {
        if (share <= 0.0) return false;
        return static_cast<double>(engine_() >> 11) * 0x1.0p-53 < share;
    }
    microseconds jitter(microseconds most) {
        if (most.count() <= 0) return microseconds(0);
        const auto span = static_cast<std::uint64_t>(most.count()) + 1;
        return microseconds(static_cast<microseconds::rep>(engine_() % span));
    }

private:
    static std::uint64_t split_mix(std::uint64_t x) {
        x += 0x9e3779b97f4a7c15;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
        x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
        return x ^ (x >> 31);
    }

    std::mt19937_64 engine_;
};

struct AtomicCounts {
    std::atomic<std::uint64_t> forwarded{0};
    std::atomic<std::uint64_t> dropped{0};

    RelayCounts load() const { return {forwarded.load(), dropped.load()}; }
};

// A datagram on its way; the queue is a heap on (release, order), so that datagrams due at the
// same time leave in the order they came.
struct Datagram {
    Clock::time_point release;
    std::uint64_t order = 0;
    bool to_server = false;
    std::vector<char> bytes;
};

bool leaves_later(const Datagram& a, const Datagram& b) {
    return std::tie(a.release, a.order) > std::tie(b.release, b.order);
}

}  // namespace

struct UdpRelay::Impl {
    Impl(const ip::udp::endpoint& server, const LinkShape& link)
        : shape(link), lifetime(checked_lifetime(link.lifetime)) {
        check_loopback(server.address());
        check_delay(shape.delay, "delay");
        check_delay(shape.jitter, "jitter");
        if (!(shape.drop_share >= 0.0 && shape.drop_share <= 0.5))
            throw std::invalid_argument("a relay's drop share must be from 0.0 to 0.5");

        const int family = server.address().is_v4() ? AF_INET : AF_INET6;
        client_side = open_socket(family, SOCK_DGRAM);
        server_side = open_socket(family, SOCK_DGRAM);
        for (const Fd* fd : {&client_side, &server_side}) {
            set_option(*fd, SOL_SOCKET, SO_RCVBUF, socket_buffer_size);
            set_option(*fd, SOL_SOCKET, SO_SNDBUF, socket_buffer_size);
        }
        local = bind_to(client_side, ip::udp::endpoint(loopback_of(server.address()), 0));
        if (::connect(server_side.get(), server.data(), static_cast<socklen_t>(server.size())) < 0)
            throw os_error("connect");
        thread = relay_thread("UdpRelay", [this] { run(); });
    }

    ~Impl() {
        stop.raise();
        if (thread.joinable()) thread.join();
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void run() {
        const auto end = Clock::now() + lifetime;
        for (;;) {
            const auto now = Clock::now();
            while (!queue.empty() && queue.front().release <= now) deliver_first();
            if (now >= end) break;
            const auto due = queue.empty() ? end : std::min(end, queue.front().release);
            pollfd fds[] = {{stop.fd(), POLLIN, 0},
                            {client_side.get(), POLLIN, 0},
                            {server_side.get(), POLLIN, 0}};
            const timespec timeout = timeout_until(due, now);
            if (::ppoll(fds, std::size(fds), &timeout, nullptr) < 0) {
                if (errno == EINTR) continue;
                throw os_error("ppoll");
            }
            if (fds[0].revents != 0) return;
            if (fds[1].revents != 0) receive(client_side, true);
            if (fds[2].revents != 0) receive(server_side, false);
        }
        // The lifetime is over: what is still on its way is lost.
        for (const Datagram& datagram : queue) counts(datagram.to_server).dropped++;
    }

    AtomicCounts& counts(bool to_server) { return to_server ? to_server_counts : to_client_counts; }

    // Reads what the socket holds, up to a turn's worth. An error here is one the socket
    // reported for an earlier send (the server's port closed, say); reading it clears it.
    void receive(const Fd& fd, bool from_client) {
        for (int i = 0; i < datagrams_per_turn; ++i) {
            ip::udp::endpoint sender;
            auto length = static_cast<socklen_t>(sender.capacity());
            const auto n =
                ::recvfrom(fd.get(), buffer.data(), buffer.size(), 0, sender.data(), &length);
            if (n < 0) return;
            const auto now = Clock::now();
            if (from_client) {
                sender.resize(length);
                client = sender;
            } else if (!client) {
                to_client_counts.dropped++;
                continue;
            }
            enqueue(from_client, static_cast<std::size_t>(n), now);
        }
    }

    void enqueue(bool to_server, std::size_t size, Clock::time_point now) {
        Draws& draws = to_server ? up_draws : down_draws;
        if (draws.drop(shape.drop_share) || queue.size() >= max_queued ||
            queued_bytes + size > max_queued_bytes) {
            counts(to_server).dropped++;
            return;
        }
        const auto release = now + shape.delay + draws.jitter(shape.jitter);
        queue.push_back(Datagram{release, next_order++, to_server,
                                 std::vector<char>(buffer.data(), buffer.data() + size)});
        std::push_heap(queue.begin(), queue.end(), leaves_later);
        queued_bytes += size;
    }

    void deliver_first() {
        std::pop_heap(queue.begin(), queue.end(), leaves_later);
        const Datagram datagram = std::move(queue.back());
        queue.pop_back();
        queued_bytes -= datagram.bytes.size();
        const auto& bytes = datagram.bytes;
        const auto sent = datagram.to_server
                              ? ::send(server_side.get(), bytes.data(), bytes.size(), 0)
                              : ::sendto(client_side.get(), bytes.data(), bytes.size(), 0,
                                         client->data(), static_cast<socklen_t>(client->size()));
        if (sent == static_cast<ssize_t>(bytes.size())) {
            counts(datagram.to_server).forwarded++;
        } else {
            counts(datagram.to_server).dropped++;
        }
    }

    const LinkShape shape;
    const std::chrono::milliseconds lifetime;
    Fd client_side;
    Fd server_side;
    ip::udp::endpoint local;
    StopSignal stop;
    AtomicCounts to_server_counts;
    AtomicCounts to_client_counts;

    // The thread's own.
    std::optional<ip::udp::endpoint> client;
    Draws up_draws{shape.seed, 0};
    Draws down_draws{shape.seed, 1};
    std::vector<Datagram> queue;
    std::size_t queued_bytes = 0;
    std::uint64_t next_order = 0;
    std::vector<char> buffer = std::vector<char>(datagram_capacity);

    std::thread thread;
};

UdpRelay::UdpRelay(const ip::udp::endpoint& server, const LinkShape& shape)
    : impl_(std::make_unique<Impl>(server, shape)) {}

UdpRelay::~UdpRelay() = default;

std::uint16_t UdpRelay::port() const {
    return impl_->local.port();
}
ip::udp::endpoint UdpRelay::endpoint() const {
    return impl_->local;
}
std::string UdpRelay::endpoint_text() const {
    return text_of(impl_->local);
}
RelayCounts UdpRelay::to_server() const {
    return impl_->to_server_counts.load();
}
RelayCounts UdpRelay::to_client() const {
    return impl_->to_client_counts.load();
}

namespace {

// Bytes read from one side, due at the other at `release`; or, with `end`, the end of the
// stream, passed on as a shutdown of the writing side.
struct Chunk {
    Clock::time_point release;
    std::vector<char> bytes;
    std::size_t sent = 0;
    bool end = false;
};

// One direction of a relayed connection.
struct Flow {
    std::deque<Chunk> chunks;
    std::size_t held = 0;
    bool source_ended = false;  // the end was read from the source
    bool ended = false;         // and passed on
    bool blocked = false;       // the destination took less than offered: wait till writable

    bool reading() const { return !source_ended && held < TcpRelay::max_held_bytes; }
    // When the flow has something to write that is not yet due.
    std::optional<Clock::time_point> next_due() const {
        if (chunks.empty() || blocked) return std::nullopt;
        return chunks.front().release;
    }
};

struct Connection {
    Fd client;
    Fd server;
    bool connecting = true;
    bool failed = false;
    Flow up;    // client to server
    Flow down;  // server to client

    bool done() const { return failed || (up.ended && down.ended); }
};

}  // namespace

struct TcpRelay::Impl {
    Impl(const ip::tcp::endpoint& server_endpoint, microseconds link_delay,
         std::chrono::milliseconds link_lifetime)
        : server(server_endpoint), delay(link_delay), lifetime(checked_lifetime(link_lifetime)) {
        check_loopback(server.address());
        check_delay(delay, "delay");
        listener = open_socket(server.address().is_v4() ? AF_INET : AF_INET6, SOCK_STREAM);
        local = bind_to(listener, ip::tcp::endpoint(loopback_of(server.address()), 0));
        if (::listen(listener.get(), SOMAXCONN) < 0) throw os_error("listen");
        thread = relay_thread("TcpRelay", [this] { run(); });
    }

    ~Impl() {
        stop.raise();
        if (thread.joinable()) thread.join();
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Each turn: pass on what is due, drop the connections that are over, then wait for a
    // socket or for the next chunk due. The connections close when the thread ends.
    void run() {
        const auto end = Clock::now() + lifetime;
        std::vector<pollfd> fds;
        for (;;) {
            const auto now = Clock::now();
            for (Connection& c : connections) {
                if (c.connecting || c.failed) continue;
                c.failed = !flush(c.up, c.server, now, bytes_to_server) ||
                           !flush(c.down, c.client, now, bytes_to_client);
            }
            std::erase_if(connections, [](const Connection& c) { return c.done(); });
            if (now >= end) return;

            auto due = end;
            fds.assign({{stop.fd(), POLLIN, 0}, {listener.get(), POLLIN, 0}});
            for (const Connection& c : connections) {
                if (!c.connecting) {
                    for (const Flow* flow : {&c.up, &c.down}) {
                        if (auto next = flow->next_due()) due = std::min(due, *next);
                    }
                }
                fds.push_back(watch(c.client, c.up.reading(), c.down.blocked));
                fds.push_back(watch(c.server, !c.connecting && c.down.reading(),
                                    c.connecting || c.up.blocked));
            }
            const timespec timeout = timeout_until(due, now);
            if (::ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0) {
                if (errno == EINTR) continue;
                throw os_error("ppoll");
            }
            if (fds[0].revents != 0) return;
            const auto read_at = Clock::now();
            // The connections polled are the first ones; those accepted now wait for a turn.
            for (std::size_t i = 0; i < (fds.size() - 2) / 2; ++i) {
                Connection& c = connections[i];
                on_client_event(c, fds[2 + 2 * i].revents, read_at);
                on_server_event(c, fds[3 + 2 * i].revents, read_at);
            }
            if (fds[1].revents != 0) accept_all();
        }
    }

    static pollfd watch(const Fd& fd, bool read, bool write) {
        const auto events = static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0));
        // A socket asked for nothing is left out, so that a hang-up it reports does not wake
        // the poll over and over until there is something to do with it.
        return {events != 0 ? fd.get() : -1, events, 0};
    }

    void on_client_event(Connection& c, short revents, Clock::time_point now) {
        if (revents == 0) return;
        if (c.up.reading()) read(c.client, c.up, c, now);
        c.down.blocked = false;
    }

    void on_server_event(Connection& c, short revents, Clock::time_point now) {
        if (revents == 0) return;
        if (c.connecting) {
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(c.server.get(), SOL_SOCKET, SO_ERROR, &error, &length) < 0 ||
                error != 0) {
                c.failed = true;
                return;
            }
            c.connecting = false;
            return;
        }
        if (c.down.reading()) read(c.server, c.down, c, now);
        c.up.blocked = false;
    }

    void read(const Fd& fd, Flow& flow, Connection& c, Clock::time_point now) {
        const auto n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
        if (n > 0) {
            const auto size = static_cast<std::size_t>(n);
            flow.chunks.push_back(
                Chunk{now + delay, std::vector<char>(buffer.data(), buffer.data() + size)});
            flow.held += size;
        } else if (n == 0) {
            flow.source_ended = true;
            flow.chunks.push_back(Chunk{now + delay, {}, 0, true});
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            c.failed = true;
        }
    }

    // Writes what is due of `flow`; false when the destination failed.
    static bool flush(Flow& flow, const Fd& to, Clock::time_point now,
                      std::atomic<std::uint64_t>& delivered) {
        while (!flow.blocked && !flow.chunks.empty() && flow.chunks.front().release <= now) {
            Chunk& chunk = flow.chunks.front();
            if (chunk.end) {
                ::shutdown(to.get(), SHUT_WR);
                flow.ended = true;
                flow.chunks.pop_front();
                continue;
            }
            const auto n = ::send(to.get(), chunk.bytes.data() + chunk.sent,
                                  chunk.bytes.size() - chunk.sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
                flow.blocked = true;
                break;
            }
            chunk.sent += static_cast<std::size_t>(n);
            delivered += static_cast<std::uint64_t>(n);
            if (chunk.sent < chunk.bytes.size()) {
                flow.blocked = true;
                break;
            }
            flow.held -= chunk.bytes.size();
            flow.chunks.pop_front();
        }
        return true;
    }

    void accept_all() {
        for (;;) {
            Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (client.get() < 0) return;
            accepted++;
            Connection c;
            c.client = std::move(client);
            try {
                c.server = open_socket(server.address().is_v4() ? AF_INET : AF_INET6, SOCK_STREAM);
                set_option(c.client, IPPROTO_TCP, TCP_NODELAY, 1);
                set_option(c.server, IPPROTO_TCP, TCP_NODELAY, 1);
            } catch (const std::system_error&) {
                continue;  // the client's connection closes: a relay out of sockets refuses it
            }
            if (::connect(c.server.get(), server.data(), static_cast<socklen_t>(server.size())) ==
                0) {
                c.connecting = false;
            } else if (errno != EINPROGRESS) {
                c.failed = true;
            }
            connections.push_back(std::move(c));
        }
    }

    const ip::tcp::endpoint server;
    const microseconds delay;
    const std::chrono::milliseconds lifetime;
    Fd listener;
    ip::tcp::endpoint local;
    StopSignal stop;
    std::atomic<std::uint64_t> accepted{0};
    std::atomic<std::uint64_t> bytes_to_server{0};
    std::atomic<std::uint64_t> bytes_to_client{0};

    // The thread's own.
    std::vector<Connection> connections;
    std::vector<char> buffer = std::vector<char>(tcp_read_size);

    std::thread thread;
};

TcpRelay::TcpRelay(const ip::tcp::endpoint& server, microseconds delay,
                   std::chrono::milliseconds lifetime)
    : impl_(std::make_unique<Impl>(server, delay, lifetime)) {}

TcpRelay::~TcpRelay() = default;

std::uint16_t TcpRelay::port() const {
    return impl_->local.port();
}
ip::tcp::endpoint TcpRelay::endpoint() const {
    return impl_->local;
}
std::string TcpRelay::endpoint_text() const {
    return text_of(impl_->local);
}
std::uint64_t TcpRelay::connections() const {
    return impl_->accepted.load();
}
std::uint64_t TcpRelay::bytes_to_server() const {
    return impl_->bytes_to_server.load();
}
std::uint64_t TcpRelay::bytes_to_client() const {
    return impl_->bytes_to_client.load();
}

}  // namespace tickdeck::testing
