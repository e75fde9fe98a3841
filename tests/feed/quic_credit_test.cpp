#include "quic_credit.hpp"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "quic_streams.hpp"

namespace tickdeck {
namespace {

constexpr std::uint64_t ms = 1'000'000;

TEST(QuicCredit, AStreamWindowCoversWhatItsReaderWants) {
    struct Case {
        std::uint64_t consumed, wanted, limit, more;
    };
    const std::vector<Case> cases = {
        // As read: the window slides by what was read.
        {100, 0, quic_stream_window, 100},
        {100, 4, quic_stream_window, 100},
        // A whole message asked for: the window reaches its end at once.
        {4, 1'900'000, quic_stream_window, 4 + 1'900'000 - quic_stream_window},
        // Already covered.
        {4, 1'000, 4 + 1'900'000, 0},
        {1'900'004, 0, 4 + 1'900'000, quic_stream_window},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stream_window_extension(c.consumed, c.wanted, c.limit), c.more)
            << c.consumed << " read, " << c.wanted << " wanted, limit " << c.limit;
    }
}

// The server opens streams at a steady rate and each ends at once; the credit it is given
// must keep up with the round trip, and grow only when the rate needs it.
TEST(QuicCredit, StreamCreditGrowsWithTheRoundTripTimesTheRate) {
    struct Case {
        std::uint64_t per_second;  // streams the server opens
        std::uint64_t rtt_ms;      // the connection's round trip
    };
    const std::vector<Case> cases = {
        {1000, 0},   {50, 150},   {1000, 20},   {1000, 50},    {1000, 150},
        {1000, 200}, {10000, 50}, {10000, 150}, {100000, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.per_second) + "/s at " + std::to_string(c.rtt_ms) + " ms");
        QuicCredit credit(0);
        std::uint64_t used = 0;
        std::uint64_t late_stalls = 0;  // streams it could not open, once the credit had grown
        const std::uint64_t step = 1'000'000'000 / c.per_second;
        // Grants reach the server a round trip later.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> in_flight;  // (arrives, allowed)
        std::uint64_t server_allowed = quic_initial_streams;
        for (std::uint64_t now = 0; now < 10'000 * ms; now += step) {
            while (!in_flight.empty() && in_flight.front().first <= now) {
                server_allowed = in_flight.front().second;
                in_flight.erase(in_flight.begin());
            }
            if (used < server_allowed) {
                ++used;
                credit.streams_ended(1);
            } else if (now >= 2'000 * ms) {
                ++late_stalls;
            }
            if (credit.grant(used, now, c.rtt_ms * ms) > 0)
                in_flight.emplace_back(now + c.rtt_ms * ms, credit.allowed());
        }
        // A round trip's worth fits twice over, and the width grew no further than the pace asked
        // (four round trips' worth, rounded up by a doubling), nor past the bound.
        const std::uint64_t round_trip = c.per_second * c.rtt_ms / 1000;
        EXPECT_GE(credit.width(), std::min(2 * round_trip, quic_most_streams));
        EXPECT_LE(credit.width(), std::max(8 * round_trip, quic_initial_streams));
        EXPECT_LE(credit.width(), quic_most_streams);
        // Once grown, the credit keeps the server going, as long as a round trip's worth and a
        // grant's step fit in the width: it waits only while the width grows.
        if (round_trip + quic_most_streams / 8 <= quic_most_streams) {
            EXPECT_EQ(late_stalls, 0u);
        }
    }
}

TEST(QuicCredit, GrantsOnlyStreamsThatEndedAndOnceAStepIsSpent) {
    QuicCredit credit(0);
    credit.streams_ended(10);
    // 40 of 100 used: less than the step of 50.
    EXPECT_EQ(credit.grant_step(), 50u);
    EXPECT_FALSE(credit.grant_due(40));
    EXPECT_EQ(credit.grant(40, 1000 * ms, 10 * ms), 0u);
    // A step used, but nothing ended beyond the 10: those 10 go back. 50 streams in a second
    // is slow for a 10 ms round trip: the width stays.
    EXPECT_EQ(credit.grant(50, 1000 * ms, 10 * ms), 10u);
    EXPECT_EQ(credit.allowed(), 110u);
    EXPECT_FALSE(credit.grant_due(110));  // no stream ended since
    // 50 more within 10 ms: at that pace the width lasts 20 ms, two round trips; it doubles.
    credit.streams_ended(50);
    EXPECT_FALSE(credit.grant_due(59));  // a step not yet spent since what went back
    EXPECT_EQ(credit.grant(100, 1010 * ms, 10 * ms), 50u + 100u);
    EXPECT_EQ(credit.width(), 200u);
    // A wide credit goes back in eighths of its width.
    std::uint64_t ended = 60;
    for (std::uint64_t now = 1020 * ms; credit.width() < quic_most_streams; now += ms) {
        credit.streams_ended(credit.allowed() - ended);
        ended = credit.allowed();
        credit.grant(ended, now, 10 * ms);
    }
    EXPECT_EQ(credit.grant_step(), quic_most_streams / 8);
}

TEST(QuicCredit, TheStallClockRunsOnlyWhileLaterStreamsWaitAndNothingComes) {
    StallClock clock;
    const std::uint64_t limit = 1000 * ms;
    EXPECT_FALSE(clock.expired(0, false, false, limit));
    EXPECT_FALSE(clock.deadline(limit).has_value());
    EXPECT_FALSE(clock.expired(10 * ms, true, false, limit));  // a later stream shows up
    EXPECT_EQ(clock.deadline(limit), 1010 * ms);
    EXPECT_FALSE(clock.expired(900 * ms, true, true, limit));  // data came: the wait starts over
    EXPECT_FALSE(clock.expired(1899 * ms, true, false, limit));
    EXPECT_TRUE(clock.expired(1900 * ms, true, false, limit));
    EXPECT_FALSE(clock.expired(5000 * ms, false, false, limit));  // nothing waits behind it
    // Loss recovery takes four probe time-outs at most, a second at least.
    EXPECT_EQ(stall_limit(30 * ms), stall_floor_ns);
    EXPECT_EQ(stall_limit(600 * ms), 2400 * ms);
}

// A hostile server against the credit rules, with the library's own rule for MAX_DATA (ngtcp2
// 1.11: sent once more than a quarter of the window waits to be announced): it opens every
// stream it may, fills the ones ahead of the stream being read to the end of their windows
// before anything else, announcing messages of up to the cap so that their windows grow, and
// sends the message being read last. The reader must always get the rest of its message, and
// what the streams ahead hold must stay within the stated bound.
TEST(QuicCredit, TheStreamBeingReadAlwaysGetsTheRestOfItsMessage) {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        QuicCredit credit(0);
        QuicStreams streams;
        // The library's connection flow control.
        std::uint64_t unsent = quic_connection_window;     // what may be announced
        std::uint64_t announced = quic_connection_window;  // what the server knows
        std::uint64_t received = 0;
        // What the reader gave back (read, or dropped unread), and the most the client held at
        // once: received and not given back.
        std::uint64_t given_back = 0, held_peak = 0;
        auto extend = [&](std::uint64_t n) {
            given_back += n;
            unsent += n;
            if (quic_connection_window < 4 * (unsent - announced)) announced = unsent;
        };
        // Each stream's message: its length first (big-endian), then its payload.
        std::vector<std::uint64_t> size(8192, 0), sent(8192, 0);
        auto send = [&](std::int64_t id, std::uint64_t n) {
            std::vector<std::uint8_t> bytes(n, 'x');
            for (std::uint64_t i = 0; i < n && sent[id >> 2] + i < 4; ++i)
                bytes[i] = std::uint8_t((size[id >> 2] - 4) >> (8 * (3 - (sent[id >> 2] + i))));
            sent[id >> 2] += n;
            received += n;
            streams.on_data(id, bytes, sent[id >> 2] == size[id >> 2]);
            held_peak = std::max(held_peak, received - given_back);
        };
        std::uniform_int_distribution<std::uint64_t> payload(0, quic_payload_limit);
        std::int64_t next_open = 3;
        auto open_all = [&] {
            while (std::uint64_t(next_open >> 2) < credit.allowed() && (next_open >> 2) < 8192) {
                size[next_open >> 2] = 4 + payload(rng);
                streams.on_open(next_open);
                next_open += 4;
            }
        };
        std::uint64_t now = 0;
        for (int message = 0; message < 60; ++message) {
            const std::int64_t reading = 3 + 4 * message;
            open_all();
            ASSERT_EQ(streams.accept(), std::optional<std::int64_t>(reading));
            std::uint64_t read_of_it = 0;
            int idle_rounds = 0;
            std::vector<std::uint8_t> out;
            while (read_of_it < size[reading >> 2]) {
                now += ms;
                open_all();
                bool moved = false;
                // The server fills the streams ahead first, then the one being read.
                for (std::int64_t id = reading + 4; id < next_open; id += 4) {
                    const auto room = std::min({streams.window_end(id), size[id >> 2]}) -
                                      std::min(sent[id >> 2], streams.window_end(id));
                    const auto n = std::min(room, announced - received);
                    if (n == 0) continue;
                    send(id, n);
                    moved = true;
                }
                const auto end = std::min(streams.window_end(reading), size[reading >> 2]);
                const auto n =
                    std::min(end - std::min(end, sent[reading >> 2]), announced - received);
                if (n > 0) {
                    send(reading, n);
                    moved = true;
                }
                // The reader takes what came and gives it back, and its window covers the rest.
                out.resize(size[reading >> 2] - read_of_it);
                auto step = streams.read_some(reading, out);
                read_of_it += step.copied;
                extend(step.copied);
                streams.widen(reading, size[reading >> 2] - read_of_it);
                streams.take_grown([](std::int64_t, std::uint64_t) {});
                if (!moved && step.copied == 0) {
                    ASSERT_LT(++idle_rounds, 3)
                        << "deadlock at message " << message << ", " << read_of_it << " of "
                        << size[reading >> 2] << " read";
                } else {
                    idle_rounds = 0;
                }
            }
            streams.release(reading);
            extend(streams.take_unread_dropped());
            streams.on_close(reading);
            credit.streams_ended(streams.take_streams_ended());
            credit.grant(streams.server_streams_used(), now, 100 * ms);
        }
        // The streams ahead, and the message being read.
        EXPECT_LE(held_peak, quic_held_bound + 4 + quic_payload_limit);
        EXPECT_GT(held_peak, quic_ahead_budget);  // the bound was put to the test
    }
}

}  // namespace
}  // namespace tickdeck
