// A steady feed is read in gatherings, not a wake-up for each message, over TCP and over UDP; a
// feed just too slow to gather costs no more than a wake-up a message; and however the feed goes
// on (quiet, a burst, its end), nothing is lost or left waiting. The reader's wake-ups are its
// thread's voluntary context switches.
#include "gathering_socket.hpp"
#include "quic_wakeup.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

namespace tickdeck {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using namespace std::chrono_literals;

// The feed's phases: messages a millisecond apart, then messages a little more than a gathering
// apart, then a quiet spell before one more.
constexpr int steady_messages = 200;
constexpr int slow_messages = 40;
constexpr auto slow_gap = gather_time + 500us;
constexpr auto quiet_spell = 300ms;
constexpr std::size_t message_size = 100;

long wakeups_so_far() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// Counts the reader's wake-ups over each phase, from the first message on.
class PhaseWakeups {
public:
    void first_message() {
        if (mark_ < 0) mark_ = wakeups_so_far();
    }
    void phase_ended() {
        const long now = wakeups_so_far();
        counts.push_back(now - mark_);
        mark_ = now;
    }
    std::vector<long> counts;

private:
    long mark_ = -1;
};

// What each phase may cost: a reader woken for every message would be woken about
// steady_messages times over the first, and one woken twice a message (a gathering that finds
// nothing, then the message) about 2 * slow_messages times over the second.
void expect_gathered(const PhaseWakeups& wakeups) {
    ASSERT_EQ(wakeups.counts.size(), 2u);
    EXPECT_GT(wakeups.counts[0], 0);
    EXPECT_LT(wakeups.counts[0], steady_messages / 2) << "the steady feed was not gathered";
    EXPECT_LT(wakeups.counts[1], slow_messages * 3 / 2) << "the slower feed cost more than a wake-up a message";
}

void send_phases(const std::function<void()>& send_message) {
    for (int i = 0; i < steady_messages; ++i) {
        send_message();
        std::this_thread::sleep_for(1ms);
    }
    for (int i = 0; i < slow_messages; ++i) {
        send_message();
        std::this_thread::sleep_for(slow_gap);
    }
    std::this_thread::sleep_for(quiet_spell);
    send_message();  // alone, far below the gathering threshold: read all the same
}

// The byte at `offset` of the stream, so that a lost or repeated piece shows.
char stream_byte(std::size_t offset) { return char('a' + offset % 23 + offset / 4096 % 3); }

std::string stream_piece(std::size_t offset, std::size_t size) {
    std::string piece(size, '\0');
    for (std::size_t i = 0; i < size; ++i) piece[i] = stream_byte(offset + i);
    return piece;
}

constexpr std::size_t steady_end = steady_messages * message_size;
constexpr std::size_t slow_end = steady_end + slow_messages * message_size;
constexpr std::size_t lone_message_end = slow_end + message_size;

struct TcpResult {
    std::string read;
    std::size_t reads = 0;
    std::vector<std::size_t> waits_at;  // the bytes read when the socket was about to wait
    PhaseWakeups wakeups;
    bool lone_message_read_before_the_burst = false;
    bool ended = false;
};

// Reads until the end of the stream.
asio::awaitable<TcpResult> read_stream(tcp::socket client) {
    GatheringSocket socket(std::move(client));
    TcpResult result;
    socket.before_waiting([&result] { result.waits_at.push_back(result.read.size()); });
    std::vector<char> buffer(1536);  // what Beast asks for at a time
    for (;;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        ++result.reads;
        result.wakeups.first_message();
        const std::size_t before = result.read.size();
        result.read.append(buffer.data(), n);
        for (std::size_t end : {steady_end, slow_end})
            if (before < end && result.read.size() >= end) result.wakeups.phase_ended();
        if (result.read.size() == lone_message_end) result.lone_message_read_before_the_burst = true;
        if (ec) {
            result.ended = ec == asio::error::eof;
            co_return result;
        }
    }
}

TEST(Gathering, TcpFeedsAreReadInGatheringsWhileSteadyAndNothingIsLost) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();

    const std::size_t burst = 256 * 1024;
    const std::size_t total = lone_message_end + burst;
    std::thread writer([&server, burst] {
        std::size_t offset = 0;
        auto send = [&](std::size_t size) {
            asio::write(server, asio::buffer(stream_piece(offset, size)));
            offset += size;
        };
        send_phases([&] { send(message_size); });
        std::this_thread::sleep_for(50ms);
        send(burst);  // far above the threshold
        server.close();
    });
    auto spawned = asio::co_spawn(io, read_stream(std::move(client)), asio::use_future);
    io.run_for(20s);
    writer.join();
    ASSERT_EQ(spawned.wait_for(0s), std::future_status::ready) << "a read was left waiting";
    TcpResult result = spawned.get();

    EXPECT_TRUE(result.ended);
    EXPECT_TRUE(result.lone_message_read_before_the_burst);
    ASSERT_EQ(result.read.size(), total);
    EXPECT_TRUE(result.read == stream_piece(0, total)) << "the stream came out changed";
    expect_gathered(result.wakeups);

    // The socket calls before waiting, once all that came has been read, and only then: before
    // the quiet spell, before the burst; never for a read that the read-ahead or the socket
    // could serve.
    const auto called_at = [&](std::size_t bytes) {
        return std::find(result.waits_at.begin(), result.waits_at.end(), bytes) != result.waits_at.end();
    };
    EXPECT_TRUE(called_at(slow_end));
    EXPECT_TRUE(called_at(lone_message_end));
    EXPECT_TRUE(std::is_sorted(result.waits_at.begin(), result.waits_at.end()));
    EXPECT_LT(result.waits_at.size(), result.reads / 2);
}

struct UdpResult {
    std::vector<int> numbers;  // of the datagrams, in the order received
    std::vector<std::size_t> waits_at;  // the datagrams received when the socket was about to wait
    PhaseWakeups wakeups;
    bool deadline_passed_alone = false;
};

int datagram_number(const std::vector<std::uint8_t>& buffer, std::size_t size) {
    return std::stoi(std::string(buffer.begin(), buffer.begin() + std::ptrdiff_t(size)));
}

asio::awaitable<UdpResult> read_datagrams(udp::socket& socket) {
    QuicWakeup wakeup(socket);
    UdpResult result;
    wakeup.before_waiting([&result] { result.waits_at.push_back(result.numbers.size()); });
    std::vector<std::uint8_t> buffer(2048);
    udp::endpoint sender;
    const auto never = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t phase_end : {steady_messages, steady_messages + slow_messages}) {
        while (result.numbers.size() < phase_end) {
            // The steady feed is read with a deadline always near, which must not cut its
            // gatherings short: it waits for their end.
            const auto now = steady_clock_ns();
            const auto deadline = phase_end == steady_messages ? now + 1'000'000 : never;
            auto woken = co_await wakeup.receive(buffer, sender, deadline, now, true);
            if (woken.error) co_return result;
            result.wakeups.first_message();
            if (woken.datagram) result.numbers.push_back(datagram_number(buffer, woken.size));
        }
        result.wakeups.phase_ended();
    }
    // A deadline that passes before anything comes ends the wait, with nothing.
    auto woken = co_await wakeup.receive(buffer, sender, steady_clock_ns() + 2'000'000, steady_clock_ns(), true);
    result.deadline_passed_alone = woken.deadline_passed && !woken.datagram && !woken.error;
    // A datagram after a quiet spell is received.
    for (;;) {
        woken = co_await wakeup.receive(buffer, sender, never, steady_clock_ns(), true);
        if (woken.error || woken.datagram) break;
    }
    if (woken.datagram) result.numbers.push_back(datagram_number(buffer, woken.size));
    co_return result;
}

TEST(Gathering, UdpFeedsAreReadInGatheringsWhileSteadyAndNothingIsLost) {
    asio::io_context io;
    udp::socket receiver(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    receiver.non_blocking(true);
    udp::socket sender(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    sender.connect(receiver.local_endpoint());
    receiver.connect(sender.local_endpoint());

    std::thread writer([&sender] {
        int number = 0;
        send_phases([&] { sender.send(asio::buffer(std::to_string(number++))); });
    });
    auto spawned = asio::co_spawn(io, read_datagrams(receiver), asio::use_future);
    io.run_for(20s);
    writer.join();
    ASSERT_EQ(spawned.wait_for(0s), std::future_status::ready) << "a receive was left waiting";
    UdpResult result = spawned.get();

    std::vector<int> expected(steady_messages + slow_messages + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = int(i);
    EXPECT_EQ(result.numbers, expected);
    EXPECT_TRUE(result.deadline_passed_alone);
    expect_gathered(result.wakeups);

    // The receive calls before waiting, once all that came has been taken: before the quiet
    // spell, and far fewer times than datagrams came while the feed was steady.
    EXPECT_NE(std::find(result.waits_at.begin(), result.waits_at.end(), std::size_t(steady_messages + slow_messages)),
              result.waits_at.end());
    EXPECT_TRUE(std::is_sorted(result.waits_at.begin(), result.waits_at.end()));
    const auto steady_waits = std::count_if(result.waits_at.begin(), result.waits_at.end(),
                                            [](std::size_t n) { return n < std::size_t(steady_messages); });
    EXPECT_LT(steady_waits, steady_messages / 2);
}

}  // namespace
}  // namespace tickdeck
