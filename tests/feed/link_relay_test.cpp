// The relays that put a loopback server at a distance. LinkRelay checks what holds at any speed:
// datagrams whole, losses near the share and replayed by the seed, the order jitter changes and
// a steady link keeps, nothing forwarded after the lifetime, TCP bytes in order both ways.
// LinkRelayTiming (the timing lane) checks that a round trip takes both one-way delays and not
// much more.
#include "link_relay.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <iostream>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tickdeck::testing {
namespace {

namespace ip = boost::asio::ip;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a test waits for what should come: far beyond any pause of a loaded machine, it only
// keeps a test whose relay lost something from hanging.
constexpr auto patience = 10s;
// An IPv4 packet holds at most 65,535 bytes; less 20 for its own header and 8 for the UDP header,
// that leaves 65,507.
constexpr std::size_t largest_datagram = 65'507;  // over IPv4

const ip::address ipv4_loopback = ip::address_v4::loopback();
const ip::address ipv6_loopback = ip::address_v6::loopback();

// A blocking socket whose reads and accepts give up after `patience`.
class Socket {
public:
    // Takes over the descriptor, so the result of socket() or accept() can go straight in: the -1
    // of a failed call throws here, while errno is still as that call left it.
    explicit Socket(int fd) : fd_(fd) {
        if (fd_ < 0) throw std::system_error(errno, std::system_category(), "socket");
        // The cast cuts to whole seconds: a `patience` under one second would become 0, which
        // SO_RCVTIMEO takes as no limit at all.
        const timeval limit{std::chrono::duration_cast<std::chrono::seconds>(patience).count(), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    // The moved-from socket is left with -1, so its destructor closes nothing and the descriptor
    // keeps a single owner.
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&&) = delete;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }

    int fd() const { return fd_; }

    template <class Endpoint>
    Endpoint local_endpoint() const {
        Endpoint local;
        // getsockname reads the room available from `length` and writes back the size of the
        // address; the resize below then gives the endpoint its real length, IPv4 or IPv6.
        auto length = static_cast<socklen_t>(local.capacity());
        if (::getsockname(fd_, local.data(), &length) < 0)
            throw std::system_error(errno, std::system_category(), "getsockname");
        local.resize(length);
        return local;
    }

private:
    int fd_;
};

int family_of(const ip::address& address) {
    return address.is_v4() ? AF_INET : AF_INET6;
}

template <class Endpoint>
void bind_to(const Socket& socket, const Endpoint& local) {
    if (::bind(socket.fd(), local.data(), static_cast<socklen_t>(local.size())) < 0)
        throw std::system_error(errno, std::system_category(), "bind");
}

// Waits up to `patience` for `done`, looking every millisecond.
bool wait_for(const std::function<bool()>& done) {
    const auto give_up = Clock::now() + patience;
    // The condition is looked at before the clock, so one that already holds returns true without
    // a sleep.
    while (!done()) {
        if (Clock::now() > give_up) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// `size` bytes that differ from those of another `seed`.
std::string pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // Seeds 1 and 2 differ by 97 at every index: index 0 gives 97 and 194. Without i / 251 the
    // bytes would repeat every 256, and a block that moved by that much would go unnoticed. Seeds
    // 256 apart give the same bytes.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + i / 251 + seed * 97) & 0xff);
    return bytes;
}

// UDP

Socket udp_socket(const ip::address& loopback) {
    Socket socket(::socket(family_of(loopback), SOCK_DGRAM, 0));
    // Port 0 lets the system pick a free port, so tests running at once do not clash;
    // local_endpoint() tells which one it was.
    bind_to(socket, ip::udp::endpoint(loopback, 0));
    return socket;
}

bool ipv6_here() {
    try {
        // The temporary socket closes at the end of this statement; only whether it could be made
        // and bound matters.
        udp_socket(ipv6_loopback);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void send_to(const Socket& socket, std::string_view bytes, const ip::udp::endpoint& to) {
    const auto sent = ::sendto(socket.fd(), bytes.data(), bytes.size(), 0, to.data(),
                               static_cast<socklen_t>(to.size()));
    // An empty datagram passes this check too: sendto returns 0, which is its size.
    if (sent != static_cast<ssize_t>(bytes.size()))
        throw std::system_error(errno, std::system_category(), "sendto");
}

// The next datagram, and who sent it; nothing when none came in time.
std::optional<std::string> receive_from(const Socket& socket, ip::udp::endpoint* from = nullptr) {
    // Room for more than the largest UDP payload, since recvfrom silently cuts off what does not
    // fit.
    std::string bytes(65'535, '\0');
    ip::udp::endpoint sender;
    auto length = static_cast<socklen_t>(sender.capacity());
    const auto n = ::recvfrom(socket.fd(), bytes.data(), bytes.size(), 0, sender.data(), &length);
    // For UDP a result of 0 is an empty datagram, not an end, so only a negative one (the timeout
    // among them) means that nothing came.
    if (n < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(n));
    if (from) {
        sender.resize(length);
        *from = sender;
    }
    return bytes;
}

std::optional<int> receive_number(const Socket& socket, ip::udp::endpoint* from = nullptr) {
    const auto bytes = receive_from(socket, from);
    if (!bytes) return std::nullopt;
    // Only for datagrams made with std::to_string: std::stoi throws on text that does not start
    // with a number.
    return std::stoi(*bytes);
}

// Looks at the counts once, without waiting, so a caller whose relay may still be counting has to
// wait first.
void expect_counts(const RelayCounts& counts, std::uint64_t forwarded, std::uint64_t dropped) {
    EXPECT_EQ(counts.forwarded, forwarded);
    EXPECT_EQ(counts.dropped, dropped);
}

TEST(LinkRelay, PassesDatagramsWholeBothWays) {
    // From nothing at all to the most a datagram can hold: 0, 1, 1,200 and 65,507 bytes.
    const std::vector<std::string> datagrams = {"", "x", pattern(1'200, 1),
                                                pattern(largest_datagram, 2)};
    for (const bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
        if (v6 && !ipv6_here()) {
            std::cout << "no IPv6 loopback here: the IPv6 case is left out\n";
            continue;
        }
        const auto& loopback = v6 ? ipv6_loopback : ipv4_loopback;
        const Socket server = udp_socket(loopback);
        const Socket client = udp_socket(loopback);
        const UdpRelay relay(server.local_endpoint<ip::udp::endpoint>(), LinkShape{});
        EXPECT_EQ(relay.endpoint_text(),
                  (v6 ? "[::1]:" : "127.0.0.1:") + std::to_string(relay.port()));

        for (const std::string& datagram : datagrams) {
            SCOPED_TRACE(datagram.size());
            send_to(client, datagram, relay.endpoint());
            // The address the relay sends from towards the server. The answer has to go there, not
            // to relay.endpoint(), which is the side the client talks to.
            ip::udp::endpoint relay_side;
            const auto there = receive_from(server, &relay_side);
            ASSERT_TRUE(there);
            // Compared inside EXPECT_TRUE so that a failure prints the size and not up to 65,507
            // bytes of pattern.
            EXPECT_TRUE(*there == datagram) << there->size() << " bytes came";

            // The answer is the datagram reversed, so a relay that handed the client its own
            // pattern back would not pass for one that carried the answer.
            const std::string answer(datagram.rbegin(), datagram.rend());
            send_to(server, answer, relay_side);
            const auto back = receive_from(client);
            ASSERT_TRUE(back);
            EXPECT_TRUE(*back == answer) << back->size() << " bytes came";
        }
        // The client may hold the last answer before the relay's count shows it, and expect_counts
        // does not wait.
        ASSERT_TRUE(wait_for([&] { return relay.to_client().forwarded == datagrams.size(); }));
        expect_counts(relay.to_server(), datagrams.size(), 0);
        expect_counts(relay.to_client(), datagrams.size(), 0);
    }
}

TEST(LinkRelay, AnswersTheClientLastHeardFrom) {
    const Socket server = udp_socket(ipv4_loopback);
    const Socket first = udp_socket(ipv4_loopback);
    const Socket second = udp_socket(ipv4_loopback);
    const UdpRelay relay(server.local_endpoint<ip::udp::endpoint>(), LinkShape{});

    ip::udp::endpoint relay_side;
    send_to(first, "1", relay.endpoint());
    EXPECT_EQ(receive_number(server, &relay_side), 1);
    send_to(second, "2", relay.endpoint());
    // Once the server has the second client's datagram, the relay has surely heard from that
    // client, so the answer below cannot overtake the change.
    EXPECT_EQ(receive_number(server), 2);
    // Sent to the address learned from the first client's datagram; it must reach the second
    // client all the same.
    send_to(server, "3", relay_side);
    EXPECT_EQ(receive_number(second), 3);
}

// A relay whose lifetime is over forwards nothing, and says so.
TEST(LinkRelay, ForwardsNothingOnceItsLifetimeIsOver) {
    const Socket server = udp_socket(ipv4_loopback);
    const Socket client = udp_socket(ipv4_loopback);
    // With a lifetime of 0 the relay is over before the client's datagram can reach it.
    const UdpRelay relay(server.local_endpoint<ip::udp::endpoint>(), LinkShape{.lifetime = 0ms});
    send_to(client, "late", relay.endpoint());
    // Here silence is the expected result, so the wait is a short 300 ms; receive_from would spend
    // the whole of `patience` on each passing run.
    pollfd readable{server.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&readable, 1, 300), 0) << "a datagram came through";
    // A datagram that comes too late counts neither as forwarded nor as dropped.
    expect_counts(relay.to_server(), 0, 0);
}

// What came of numbered datagrams sent through a relay to an echo and back.
struct EchoRun {
    std::vector<int> returned;  // the numbers back at the client, as they came
    std::uint64_t echoed = 0;   // datagrams the echo got (and sent back)
    // The relay's own counts, client to server in `up` and server to client in `down`, to hold
    // against what the sockets saw.
    RelayCounts up;
    RelayCounts down;
};

// Sends 0 to count - 1 through a relay of `shape` to an echo, in rounds the sockets hold whole
// (so that only the relay loses datagrams), each round taken by the relay before the next.
EchoRun echo_through(const LinkShape& shape, int count) {
    constexpr int round = 50;
    const Socket server = udp_socket(ipv4_loopback);
    const Socket client = udp_socket(ipv4_loopback);
    const UdpRelay relay(server.local_endpoint<ip::udp::endpoint>(), shape);
    EchoRun run;
    for (int first = 0; first < count; first += round) {
        // The last round may be short: a count of 120 gives rounds that end at 50, 100 and 120.
        const int end = std::min(count, first + round);
        for (int i = first; i < end; ++i) send_to(client, std::to_string(i), relay.endpoint());
        // The relay's counts run on over the rounds, so they are held against `end`, the total
        // sent so far, and not against the size of this round.
        const bool taken = wait_for([&] {
            const auto up = relay.to_server();
            return up.forwarded + up.dropped == static_cast<std::uint64_t>(end);
        });
        // Reads exactly as many datagrams as the relay says it forwarded. Reading until nothing
        // came would cost a full `patience` in each round.
        while (run.echoed < relay.to_server().forwarded) {
            ip::udp::endpoint relay_side;
            const auto n = receive_number(server, &relay_side);
            if (!n) break;
            send_to(server, std::to_string(*n), relay_side);
            ++run.echoed;
        }
        // Only echoed datagrams can come back, so the way down is complete when its forwarded and
        // dropped add up to `echoed`.
        const bool answered = wait_for([&] {
            const auto down = relay.to_client();
            return down.forwarded + down.dropped == run.echoed;
        });
        while (run.returned.size() < relay.to_client().forwarded) {
            const auto n = receive_number(client);
            if (!n) break;
            run.returned.push_back(*n);
        }
        // Checked after both reading loops, so that `returned` still holds what did come. Going on
        // would make the remaining rounds wait out `patience` as well.
        if (!taken || !answered) {
            ADD_FAILURE() << "the relay did not account for every datagram of the round from "
                          << first;
            break;
        }
    }
    run.up = relay.to_server();
    run.down = relay.to_client();
    return run;
}

TEST(LinkRelay, DropsItsShareAndReplaysItsSeed) {
    constexpr int count = 2'000;
    const LinkShape shape{.drop_share = 0.3, .seed = 7};
    const EchoRun run = echo_through(shape, count);

    // Every datagram accounted for once, each way.
    EXPECT_EQ(run.up.forwarded + run.up.dropped, std::uint64_t{count});
    EXPECT_EQ(run.echoed, run.up.forwarded);
    EXPECT_EQ(run.down.forwarded + run.down.dropped, run.echoed);
    EXPECT_EQ(run.returned.size(), run.down.forwarded);
    // Each way, some lost but not all: near the share.
    for (const RelayCounts& way : {run.up, run.down}) {
        // Of 2,000 sent, a share of 0.3 drops about 600 on the way up and about 420 of the
        // remaining 1,400 on the way down. Chance moves the share by roughly 0.01, so bounds 0.1
        // away on either side do not fail by bad luck.
        const double lost =
            static_cast<double>(way.dropped) / static_cast<double>(way.forwarded + way.dropped);
        EXPECT_GT(lost, 0.2);
        EXPECT_LT(lost, 0.4);
    }
    // The same seed loses the same datagrams again; another seed, others.
    EXPECT_EQ(echo_through(shape, count).returned, run.returned);
    LinkShape other = shape;
    other.seed = 8;
    EXPECT_NE(echo_through(other, count).returned, run.returned);
}

TEST(LinkRelay, JitterReordersAndASteadyLinkKeepsOrder) {
    constexpr int count = 100;
    struct Case {
        const char* name;
        LinkShape shape;
        bool reorders;
    };
    // The jitter case needs a spread far wider than the gaps between sends: the datagrams leave
    // back to back, so differences of up to 20 ms let later ones overtake. The fixed seed keeps
    // the drawn delays the same from run to run.
    const Case cases[] = {
        {"no delay", LinkShape{}, false},
        {"a delay", LinkShape{.delay = 5ms}, false},
        {"jitter", LinkShape{.delay = 1ms, .jitter = 20ms, .seed = 3}, true},
    };
    std::vector<int> all(count);
    std::iota(all.begin(), all.end(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Socket server = udp_socket(ipv4_loopback);
        const Socket client = udp_socket(ipv4_loopback);
        const UdpRelay relay(server.local_endpoint<ip::udp::endpoint>(), c.shape);
        for (int i = 0; i < count; ++i) send_to(client, std::to_string(i), relay.endpoint());
        std::vector<int> got;
        for (int i = 0; i < count; ++i) {
            const auto n = receive_number(server);
            // An assertion that ends the test: after one loss, each further receive could wait out
            // `patience` in turn.
            ASSERT_TRUE(n) << "only " << got.size() << " came";
            got.push_back(*n);
        }
        // The order has to be judged before the sort below destroys it.
        EXPECT_EQ(std::is_sorted(got.begin(), got.end()), !c.reorders);
        std::sort(got.begin(), got.end());
        // Sorted, the numbers must be exactly 0 to 99, which rules out a duplicate standing in for
        // a lost datagram.
        EXPECT_EQ(got, all);
    }
}

TEST(LinkRelay, RefusesAServerOffLoopbackAndAShapeOutOfRange) {
    // The relay lives only as long as the call, and nothing is sent through it, so no server has
    // to be there.
    const auto udp_relay_to = [](const char* address, const LinkShape& shape) {
        const UdpRelay relay(ip::udp::endpoint(ip::make_address(address), 4433), shape);
    };
    const auto tcp_relay_to = [](const char* address) {
        const TcpRelay relay(ip::tcp::endpoint(ip::make_address(address), 443), 0us);
    };
    // Among them the unspecified addresses and an IPv4 loopback address mapped into IPv6, which is
    // refused although the address inside it would do.
    for (const char* address :
         {"192.0.2.1", "10.0.0.1", "0.0.0.0", "::", "::ffff:127.0.0.1", "2001:db8::1"}) {
        SCOPED_TRACE(address);
        EXPECT_THROW(udp_relay_to(address, LinkShape{}), std::invalid_argument);
        EXPECT_THROW(tcp_relay_to(address), std::invalid_argument);
    }
    // Each shape has one field out of range and the server address is a good one, so the exception
    // can only come from the shape. A share of 0.6 is refused here and 0.5 accepted below.
    for (const LinkShape& shape :
         {LinkShape{.drop_share = 0.6}, LinkShape{.drop_share = -0.1}, LinkShape{.delay = -1us},
          LinkShape{.jitter = 2min}, LinkShape{.lifetime = -1ms}}) {
        EXPECT_THROW(udp_relay_to("127.0.0.1", shape), std::invalid_argument);
    }
    // Any address of 127.0.0.0/8 will do.
    EXPECT_NO_THROW(udp_relay_to("127.1.2.3", LinkShape{.drop_share = 0.5}));
    EXPECT_NO_THROW(tcp_relay_to("127.1.2.3"));
}

// TCP

Socket tcp_listener(const ip::address& loopback) {
    Socket socket(::socket(family_of(loopback), SOCK_STREAM, 0));
    bind_to(socket, ip::tcp::endpoint(loopback, 0));
    // The socket listens before it is returned, so a client can connect before anyone calls
    // accept; the system holds the connection in the backlog.
    if (::listen(socket.fd(), 8) < 0) throw std::system_error(errno, std::system_category());
    return socket;
}

Socket tcp_connect(const ip::tcp::endpoint& to) {
    Socket socket(::socket(family_of(to.address()), SOCK_STREAM, 0));
    if (::connect(socket.fd(), to.data(), static_cast<socklen_t>(to.size())) < 0)
        throw std::system_error(errno, std::system_category(), "connect");
    return socket;
}

// Sends `bytes` in pieces of varied sizes, which the relay reads as they come.
void send_all(const Socket& socket, std::string_view bytes) {
    constexpr std::size_t pieces[] = {1, 1'000, 70'000, 7};
    // `at` moves by what send really took, so a partial send goes on from where it stopped, with
    // the next size in turn. "ping" goes out as "p" and then "ing".
    for (std::size_t at = 0, i = 0; at < bytes.size(); ++i) {
        const auto piece = bytes.substr(at, pieces[i % std::size(pieces)]);
        // MSG_NOSIGNAL turns a write to a closed connection into an error; the SIGPIPE raised
        // otherwise would end the whole test program.
        const auto n = ::send(socket.fd(), piece.data(), piece.size(), MSG_NOSIGNAL);
        if (n < 0) throw std::system_error(errno, std::system_category(), "send");
        at += static_cast<std::size_t>(n);
    }
}

// What comes, at most `most` bytes, until the stream ends (then `ended` is set) or nothing comes
// in time.
std::string receive(const Socket& socket, std::size_t most, bool* ended = nullptr) {
    std::string bytes(most, '\0');
    std::size_t got = 0;
    while (got < most) {
        const auto n = ::recv(socket.fd(), bytes.data() + got, most - got, 0);
        // Only a result of 0 is the end of the stream; a timeout or an error stops the loop with
        // `ended` untouched. If `most` bytes come first, the loop leaves without looking for the
        // end.
        if (n == 0 && ended) *ended = true;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// Echoes each of `connections` connections on a thread of its own, ending its side of each when
// the client ends its own.
class TcpEcho {
public:
    // `connections` has to match the number of clients that will come: for a missing one the
    // accept waits out `patience` before the thread can finish.
    explicit TcpEcho(int connections) : listener_(tcp_listener(ipv4_loopback)) {
        acceptor_ = std::thread([this, connections] {
            std::vector<std::thread> echoes;
            for (int i = 0; i < connections; ++i) {
                const int fd = ::accept(listener_.fd(), nullptr, nullptr);
                if (fd < 0) break;
                // The descriptor passes to a Socket on the echo's own thread, which closes it when
                // the echo returns.
                echoes.emplace_back([fd] { echo(Socket(fd)); });
            }
            for (std::thread& echo : echoes) echo.join();
        });
    }
    // Waits for the acceptor, which in turn joins its echoes, so the clients must have ended their
    // streams by then or the wait lasts until their reads time out.
    ~TcpEcho() { acceptor_.join(); }
    TcpEcho(const TcpEcho&) = delete;
    TcpEcho& operator=(const TcpEcho&) = delete;

    ip::tcp::endpoint endpoint() const { return listener_.local_endpoint<ip::tcp::endpoint>(); }

private:
    static void echo(const Socket& socket) {
        std::string buffer(64 * 1024, '\0');
        for (;;) {
            const auto n = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            send_all(socket, std::string_view(buffer).substr(0, static_cast<std::size_t>(n)));
        }
        ::shutdown(socket.fd(), SHUT_WR);
    }

    // Declared before the thread, so it is listening before the thread starts; the destructor's
    // join keeps it open until the thread is done with it.
    Socket listener_;
    std::thread acceptor_;
};

TEST(LinkRelay, RelaysTcpBytesInOrderBothWaysForTwoClients) {
    constexpr std::size_t size = 1 << 20;
    const TcpEcho echo(2);
    const TcpRelay relay(echo.endpoint(), 2ms);
    EXPECT_EQ(relay.endpoint_text(), "127.0.0.1:" + std::to_string(relay.port()));

    // Each client writes its bytes and ends its stream while it reads the echo to its end.
    const auto client = [&relay](unsigned seed) {
        const Socket socket = tcp_connect(relay.endpoint());
        // Writing needs a thread of its own: with a mebibyte to echo, a client that wrote
        // everything before reading could fill the buffers both ways and stall.
        std::thread writer([&] {
            send_all(socket, pattern(size, seed));
            ::shutdown(socket.fd(), SHUT_WR);
        });
        bool ended = false;
        // Twice the expected size, so that reading goes on to the end of the stream and surplus
        // bytes would show up in the size.
        std::string back = receive(socket, 2 * size, &ended);
        // The writer uses `socket` by reference, so it has to finish before the socket goes out of
        // scope.
        writer.join();
        return std::pair(std::move(back), ended);
    };
    auto first = std::async(std::launch::async, client, 1);
    auto second = std::async(std::launch::async, client, 2);
    for (const auto& [seed, back] : {std::pair(1u, first.get()), std::pair(2u, second.get())}) {
        SCOPED_TRACE(seed);
        EXPECT_EQ(back.first.size(), size);
        EXPECT_TRUE(back.first == pattern(size, seed));
        EXPECT_TRUE(back.second) << "the echo's end did not come through";
    }

    EXPECT_EQ(relay.connections(), 2u);
    // Two clients of 1,048,576 bytes make 2,097,152. The count may trail the bytes the clients
    // already have, hence the wait.
    EXPECT_TRUE(wait_for([&] { return relay.bytes_to_client() == 2 * size; }));
    EXPECT_EQ(relay.bytes_to_server(), 2 * size);
}

// Timed: a round trip takes both one-way delays, and not much more on an unloaded machine.

constexpr auto one_way = 50ms;

void expect_round_trip(Clock::duration took) {
    // Two delays of 50 ms make 100 ms the least a trip can take; the upper bound leaves 200 ms for
    // the machine itself.
    EXPECT_GE(took, 2 * one_way);
    EXPECT_LT(took, 300ms);
}

TEST(LinkRelayTiming, ADatagramsRoundTripTakesBothDelays) {
    const Socket server = udp_socket(ipv4_loopback);
    const Socket client = udp_socket(ipv4_loopback);
    const UdpRelay relay(server.local_endpoint<ip::udp::endpoint>(), LinkShape{.delay = one_way});
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        send_to(client, "ping", relay.endpoint());
        ip::udp::endpoint relay_side;
        // When nothing came in time the empty optional compares unequal to the text, so a timeout
        // fails here without being read.
        ASSERT_EQ(receive_from(server, &relay_side), "ping");
        send_to(server, "pong", relay_side);
        ASSERT_EQ(receive_from(client), "pong");
        expect_round_trip(Clock::now() - start);
    }
}

TEST(LinkRelayTiming, ATcpRoundTripTakesBothDelays) {
    const Socket listener = tcp_listener(ipv4_loopback);
    const TcpRelay relay(listener.local_endpoint<ip::tcp::endpoint>(), one_way);
    const Socket client = tcp_connect(relay.endpoint());
    // Accepted before the clock starts, so setting up the connection through the relay is not part
    // of the first timed trip.
    const Socket server(::accept(listener.fd(), nullptr, nullptr));
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        send_all(client, "ping");
        // Asks for just four bytes: a larger limit would keep receive waiting for more until its
        // timeout.
        ASSERT_EQ(receive(server, 4), "ping");
        send_all(server, "pong");
        ASSERT_EQ(receive(client, 4), "pong");
        expect_round_trip(Clock::now() - start);
    }
}

}  // namespace
}  // namespace tickdeck::testing
