// A steady feed is read in gatherings, not a wake-up for each message, over TCP and over UDP;
// and however the feed goes on (quiet, a burst, its end), nothing is lost or left waiting.
// The reader's wake-ups are its thread's voluntary context switches.
#include "gathering_socket.hpp"
#include "quic_wakeup.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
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

constexpr int steady_messages = 200;  // one a millisecond
constexpr std::size_t message_size = 100;
constexpr auto quiet_spell = 300ms;
// A reader woken for every message would be woken about steady_messages times.
constexpr long most_wakeups = steady_messages / 2;

long wakeups_so_far() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// The byte at `offset` of the stream, so that a lost or repeated piece shows.
char stream_byte(std::size_t offset) { return char('a' + offset % 23 + offset / 4096 % 3); }

std::string stream_piece(std::size_t offset, std::size_t size) {
    std::string piece(size, '\0');
    for (std::size_t i = 0; i < size; ++i) piece[i] = stream_byte(offset + i);
    return piece;
}

struct TcpResult {
    std::string read;
    long steady_wakeups = 0;
    bool lone_message_read_before_the_burst = false;
    bool ended = false;
};

constexpr std::size_t lone_message_end = (steady_messages + 1) * message_size;

// Reads until the end of the stream, noting the wake-ups over the steady part.
asio::awaitable<TcpResult> read_stream(tcp::socket client) {
    GatheringSocket socket(std::move(client));
    TcpResult result;
    std::vector<char> buffer(64 * 1024);
    long before = -1;
    for (;;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        if (before < 0) before = wakeups_so_far();  // from the first message on
        result.read.append(buffer.data(), n);
        if (result.read.size() == lone_message_end) result.lone_message_read_before_the_burst = true;
        if (result.steady_wakeups == 0 && result.read.size() >= steady_messages * message_size)
            result.steady_wakeups = wakeups_so_far() - before;
        if (ec) {
            result.ended = ec == asio::error::eof;
            co_return result;
        }
    }
}

TEST(Gathering, ASteadyTcpFeedIsReadInGatheringsAndNothingIsLost) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();

    const std::size_t burst = 256 * 1024;
    const std::size_t total = steady_messages * message_size + message_size + burst;
    std::thread writer([&server] {
        std::size_t offset = 0;
        auto send = [&](std::size_t size) {
            asio::write(server, asio::buffer(stream_piece(offset, size)));
            offset += size;
        };
        for (int i = 0; i < steady_messages; ++i) {
            send(message_size);
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(quiet_spell);
        send(message_size);  // alone, far below the gathering threshold: read all the same
        std::this_thread::sleep_for(50ms);
        send(burst);  // far above it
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
    EXPECT_GT(result.steady_wakeups, 0);
    EXPECT_LT(result.steady_wakeups, most_wakeups);
}

struct UdpResult {
    std::vector<int> numbers;  // of the datagrams, in the order received
    long steady_wakeups = 0;
    bool deadline_passed_alone = false;
};

int datagram_number(const std::vector<std::uint8_t>& buffer, std::size_t size) {
    return std::stoi(std::string(buffer.begin(), buffer.begin() + std::ptrdiff_t(size)));
}

std::uint64_t clock_ns() {
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

asio::awaitable<UdpResult> read_datagrams(udp::socket& socket) {
    QuicWakeup wakeup(socket);
    UdpResult result;
    std::vector<std::uint8_t> buffer(2048);
    udp::endpoint sender;
    const auto never = std::numeric_limits<std::uint64_t>::max();
    long before = -1;
    while (result.numbers.size() < steady_messages) {
        auto woken = co_await wakeup.receive(buffer, sender, never, clock_ns());
        if (woken.error) co_return result;
        if (before < 0) before = wakeups_so_far();
        if (woken.datagram) result.numbers.push_back(datagram_number(buffer, woken.size));
    }
    result.steady_wakeups = wakeups_so_far() - before;
    // A deadline that passes while datagrams gather ends the wait, with none.
    auto woken = co_await wakeup.receive(buffer, sender, clock_ns() + 2'000'000, clock_ns());
    result.deadline_passed_alone = woken.deadline_passed && !woken.datagram && !woken.error;
    // The socket is back in the reactor: a datagram after a quiet spell is received.
    for (;;) {
        woken = co_await wakeup.receive(buffer, sender, never, clock_ns());
        if (woken.error || woken.datagram) break;
    }
    if (woken.datagram) result.numbers.push_back(datagram_number(buffer, woken.size));
    co_return result;
}

TEST(Gathering, ASteadyUdpFeedIsReadInGatheringsAndNothingIsLost) {
    asio::io_context io;
    udp::socket receiver(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    receiver.non_blocking(true);
    udp::socket sender(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    sender.connect(receiver.local_endpoint());
    receiver.connect(sender.local_endpoint());

    std::thread writer([&sender] {
        for (int i = 0; i < steady_messages; ++i) {
            sender.send(asio::buffer(std::to_string(i)));
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(quiet_spell);
        sender.send(asio::buffer(std::to_string(steady_messages)));
    });
    auto spawned = asio::co_spawn(io, read_datagrams(receiver), asio::use_future);
    io.run_for(20s);
    writer.join();
    ASSERT_EQ(spawned.wait_for(0s), std::future_status::ready) << "a receive was left waiting";
    UdpResult result = spawned.get();

    std::vector<int> expected(steady_messages + 1);
    for (int i = 0; i <= steady_messages; ++i) expected[std::size_t(i)] = i;
    EXPECT_EQ(result.numbers, expected);
    EXPECT_TRUE(result.deadline_passed_alone);
    EXPECT_GT(result.steady_wakeups, 0);
    EXPECT_LT(result.steady_wakeups, most_wakeups);
}

}  // namespace
}  // namespace tickdeck
