// A steady feed is read in gatherings, not a wake-up for each message, over TCP and over UDP; a
// feed just too slow to gather costs no more than a wake-up a message; and however the feed goes
// on (quiet, a burst, its end), nothing is lost or left waiting. The reader's wake-ups are its
// thread's voluntary context switches.
//
// Both suites play the same feed. Gathering (unit tests) checks what holds at any speed: every
// byte or datagram read once and in order, and the reader's call before each wait; where a phase
// must find the reader caught up, the writer waits for it, so a reader slowed down by a loaded
// machine changes nothing. GatheringTiming (the timing lane: alone, on the optimised build)
// counts the wake-ups and waits of that feed, which depend on the reader keeping pace with it.
#include "gathering_socket.hpp"
#include "quic_wakeup.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <iostream>
#include <limits>
#include <mutex>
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
    EXPECT_LT(wakeups.counts[1], slow_messages * 3 / 2)
        << "the slower feed cost more than a wake-up a message";
}

// How far the reader has got, for a writer that must not begin a phase before the reader is
// ready for it. The reader marks points in its own terms (bytes or datagrams); the writer waits
// for one at most `patience`, far above any pause of a loaded machine: the bound only keeps a
// reader that never gets there from hanging the test, whose checks then fail.
class ReaderProgress {
public:
    static constexpr auto patience = 5s;

    void reached(std::size_t point) {
        {
            std::lock_guard lock(mutex_);
            point_ = std::max(point_, point);
        }
        changed_.notify_all();
    }
    void wait_for(std::size_t point) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, patience, [&] { return point_ >= point; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t point_ = 0;
};

// The steady and the slower phase, then, once the reader has reached `caught_up` (it has taken
// all that came and waits), a quiet spell and one more message.
void send_phases(const std::function<void()>& send_message, ReaderProgress& reader,
                 std::size_t caught_up) {
    for (int i = 0; i < steady_messages; ++i) {
        send_message();
        std::this_thread::sleep_for(1ms);
    }
    for (int i = 0; i < slow_messages; ++i) {
        send_message();
        std::this_thread::sleep_for(slow_gap);
    }
    reader.wait_for(caught_up);
    std::this_thread::sleep_for(quiet_spell);
    send_message();  // alone, far below the gathering threshold: read all the same
}

// The byte at `offset` of the stream, so that a lost or repeated piece shows.
char stream_byte(std::size_t offset) {
    return char('a' + offset % 23 + offset / 4096 % 3);
}

std::string stream_piece(std::size_t offset, std::size_t size) {
    std::string piece(size, '\0');
    for (std::size_t i = 0; i < size; ++i) piece[i] = stream_byte(offset + i);
    return piece;
}

constexpr std::size_t steady_end = steady_messages * message_size;
constexpr std::size_t slow_end = steady_end + slow_messages * message_size;
constexpr std::size_t lone_message_end = slow_end + message_size;
constexpr std::size_t burst_size = 256 * 1024;  // far above the threshold
constexpr std::size_t tcp_total = lone_message_end + burst_size;

// ---- TCP: the phases, then a burst once the lone message has been read, then the end.

struct TcpResult {
    bool finished = false;  // the reader saw the end of the stream before the test gave up
    std::string read;
    std::size_t reads = 0;
    std::vector<std::size_t> waits_at;  // the bytes read when the socket was about to wait
    PhaseWakeups wakeups;
    bool lone_message_read_before_the_burst = false;
    bool ended = false;
};

// Reads until the end of the stream.
asio::awaitable<TcpResult> read_stream(tcp::socket client, ReaderProgress& progress) {
    GatheringSocket socket(std::move(client));
    TcpResult result;
    socket.before_waiting([&result, &progress] {
        result.waits_at.push_back(result.read.size());
        progress.reached(result.read.size());
    });
    std::vector<char> buffer(1536);  // what Beast asks for at a time
    for (;;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer),
                                                       asio::as_tuple(asio::use_awaitable));
        ++result.reads;
        result.wakeups.first_message();
        const std::size_t before = result.read.size();
        result.read.append(buffer.data(), n);
        for (std::size_t end : {steady_end, slow_end})
            if (before < end && result.read.size() >= end) result.wakeups.phase_ended();
        if (result.read.size() == lone_message_end)
            result.lone_message_read_before_the_burst = true;
        if (ec) {
            result.ended = ec == asio::error::eof;
            result.finished = true;
            co_return result;
        }
    }
}

TcpResult play_tcp_feed() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();

    ReaderProgress progress;
    std::thread writer([&server, &progress] {
        std::size_t offset = 0;
        auto send = [&](std::size_t size) {
            asio::write(server, asio::buffer(stream_piece(offset, size)));
            offset += size;
        };
        send_phases([&] { send(message_size); }, progress, slow_end);
        progress.wait_for(lone_message_end);
        std::this_thread::sleep_for(50ms);
        send(burst_size);
        server.close();
    });
    auto spawned = asio::co_spawn(io, read_stream(std::move(client), progress), asio::use_future);
    io.run_for(20s);
    writer.join();
    if (spawned.wait_for(0s) != std::future_status::ready) return {};
    return spawned.get();
}

TEST(Gathering, TcpFeedsLoseNothingAndLeaveNothingWaiting) {
    const TcpResult result = play_tcp_feed();
    ASSERT_TRUE(result.finished) << "a read was left waiting";
    EXPECT_TRUE(result.ended);
    EXPECT_TRUE(result.lone_message_read_before_the_burst);
    ASSERT_EQ(result.read.size(), tcp_total);
    EXPECT_TRUE(result.read == stream_piece(0, tcp_total)) << "the stream came out changed";

    // The socket calls before waiting, once all that came has been read: before the quiet
    // spell, before the burst, and in the order of the stream.
    const auto called_at = [&](std::size_t bytes) {
        return std::find(result.waits_at.begin(), result.waits_at.end(), bytes) !=
               result.waits_at.end();
    };
    EXPECT_TRUE(called_at(slow_end));
    EXPECT_TRUE(called_at(lone_message_end));
    EXPECT_TRUE(std::is_sorted(result.waits_at.begin(), result.waits_at.end()));
}

TEST(GatheringTiming, TcpFeedsAreReadInGatheringsWhileSteady) {
    const TcpResult result = play_tcp_feed();
    ASSERT_TRUE(result.finished && result.read == stream_piece(0, tcp_total))
        << "the feed did not come through whole (the Gathering tests tell how)";
    std::cout << "wake-ups: steady " << result.wakeups.counts.at(0) << ", slower "
              << result.wakeups.counts.at(1) << "; " << result.waits_at.size() << " waits over "
              << result.reads << " reads\n";
    expect_gathered(result.wakeups);
    // The socket never calls before a read that the read-ahead or the socket could serve.
    EXPECT_LT(result.waits_at.size(), result.reads / 2);
}

// ---- UDP: the phases, with a deadline that passes alone before the quiet spell ends.

struct UdpResult {
    bool finished = false;              // the reader took the last datagram before the test gave up
    std::vector<int> numbers;           // of the datagrams, in the order received
    std::vector<std::size_t> waits_at;  // the datagrams received when the socket was about to wait
    PhaseWakeups wakeups;
    bool deadline_passed_alone = false;
};

int datagram_number(const std::vector<std::uint8_t>& buffer, std::size_t size) {
    return std::stoi(std::string(buffer.begin(), buffer.begin() + std::ptrdiff_t(size)));
}

constexpr std::size_t udp_phases_end = steady_messages + slow_messages;

asio::awaitable<UdpResult> read_datagrams(udp::socket& socket, ReaderProgress& progress) {
    QuicWakeup wakeup(socket);
    UdpResult result;
    wakeup.before_waiting([&result] { result.waits_at.push_back(result.numbers.size()); });
    std::vector<std::uint8_t> buffer(2048);
    udp::endpoint sender;
    const auto never = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t phase_end : {std::size_t(steady_messages), udp_phases_end}) {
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
    // A deadline that passes before anything comes ends the wait, with nothing. Only then does
    // the writer begin its quiet spell.
    auto woken = co_await wakeup.receive(buffer, sender, steady_clock_ns() + 2'000'000,
                                         steady_clock_ns(), true);
    result.deadline_passed_alone = woken.deadline_passed && !woken.datagram && !woken.error;
    progress.reached(udp_phases_end);
    // A datagram after a quiet spell is received.
    for (;;) {
        woken = co_await wakeup.receive(buffer, sender, never, steady_clock_ns(), true);
        if (woken.error || woken.datagram) break;
    }
    if (woken.datagram) result.numbers.push_back(datagram_number(buffer, woken.size));
    result.finished = true;
    co_return result;
}

UdpResult play_udp_feed() {
    asio::io_context io;
    udp::socket receiver(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    receiver.non_blocking(true);
    udp::socket sender(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    sender.connect(receiver.local_endpoint());
    receiver.connect(sender.local_endpoint());

    ReaderProgress progress;
    std::thread writer([&sender, &progress] {
        int number = 0;
        send_phases([&] { sender.send(asio::buffer(std::to_string(number++))); }, progress,
                    udp_phases_end);
    });
    auto spawned = asio::co_spawn(io, read_datagrams(receiver, progress), asio::use_future);
    io.run_for(20s);
    writer.join();
    if (spawned.wait_for(0s) != std::future_status::ready) return {};
    return spawned.get();
}

TEST(Gathering, UdpFeedsLoseNothingAndLeaveNothingWaiting) {
    const UdpResult result = play_udp_feed();
    ASSERT_TRUE(result.finished) << "a receive was left waiting";
    std::vector<int> expected(udp_phases_end + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = int(i);
    EXPECT_EQ(result.numbers, expected);
    EXPECT_TRUE(result.deadline_passed_alone);

    // The receive calls before waiting, once all that came has been taken: before the quiet
    // spell, and in the order of the feed.
    EXPECT_NE(std::find(result.waits_at.begin(), result.waits_at.end(), udp_phases_end),
              result.waits_at.end());
    EXPECT_TRUE(std::is_sorted(result.waits_at.begin(), result.waits_at.end()));
}

TEST(GatheringTiming, UdpFeedsAreReadInGatheringsWhileSteady) {
    const UdpResult result = play_udp_feed();
    ASSERT_TRUE(result.finished && result.numbers.size() == udp_phases_end + 1)
        << "the feed did not come through whole (the Gathering tests tell how)";
    const auto steady_waits =
        std::count_if(result.waits_at.begin(), result.waits_at.end(),
                      [](std::size_t n) { return n < std::size_t(steady_messages); });
    std::cout << "wake-ups: steady " << result.wakeups.counts.at(0) << ", slower "
              << result.wakeups.counts.at(1) << "; " << steady_waits << " waits while steady\n";
    expect_gathered(result.wakeups);
    // Far fewer waits than datagrams while the feed was steady.
    EXPECT_LT(steady_waits, steady_messages / 2);
}

}  // namespace
}  // namespace tickdeck
