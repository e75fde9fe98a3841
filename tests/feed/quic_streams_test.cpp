#include "quic_streams.hpp"

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace tickdeck {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string read(QuicStreams& streams, std::int64_t id, std::size_t n,
                 std::optional<std::string>* error = nullptr) {
    std::string out(n, '\0');
    auto step = streams.read_some(id, {reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
    out.resize(step.copied);
    if (error) *error = step.error;
    return out;
}

// Server streams 3, 7, 11, ...: what a release owes back depends on what the library said.
TEST(QuicStreams, ReleaseOwesWhatTheLibraryLeftToUs) {
    struct Case {
        std::string name;
        void (*events)(QuicStreams&, std::int64_t);
        bool stop_sending;
        std::uint64_t dropped;   // bytes given back to the connection window
        std::size_t kept_after;  // entries left after the release
        std::uint64_t credit;    // streams ended, their credit owed, once the library closed it
    };
    const std::vector<Case> cases = {
        {"a whole message, closed by the library",
         [](QuicStreams& s, std::int64_t id) {
             s.on_open(id);
             auto d = bytes("abcd");
             s.on_data(id, d, true);
             s.on_close(id);
         },
         false, 4, 0, 1},
        {"part of a message, still open",
         [](QuicStreams& s, std::int64_t id) {
             s.on_open(id);
             auto d = bytes("abcdef");
             s.on_data(id, d, false);
         },
         true, 6, 1, 1},
        {"reset after it was opened",
         [](QuicStreams& s, std::int64_t id) {
             s.on_open(id);
             auto d = bytes("ab");
             s.on_data(id, d, false);
             s.on_reset(id, 7);
         },
         false, 2, 0, 1},
        // ngtcp2 1.11 reports such a stream opened and reset, and never closes it.
        {"reset before its first byte",
         [](QuicStreams& s, std::int64_t id) {
             s.on_open(id);
             s.on_reset(id, 0);
         },
         false, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuicStreams streams;
        c.events(streams, 3);
        ASSERT_EQ(streams.accept(), std::optional<std::int64_t>(3));
        auto owed = streams.release(3);
        EXPECT_EQ(owed.stop_sending, c.stop_sending);
        EXPECT_EQ(streams.take_unread_dropped(), c.dropped);
        EXPECT_EQ(streams.size(), c.kept_after);
        // Only once per stream.
        EXPECT_FALSE(streams.release(3).stop_sending);
        EXPECT_EQ(streams.take_unread_dropped(), 0u);
        streams.on_close(3);
        EXPECT_EQ(streams.size(), 0u);
        EXPECT_EQ(streams.take_streams_ended(), c.credit);
        EXPECT_EQ(streams.take_streams_ended(), 0u);
    }
}

// Whenever the server resets a stream (before we accept it, while we read it, after we let
// it go), every byte handed to us is either read or given back to the connection window,
// exactly once; otherwise the server's window shrinks for good.
TEST(QuicStreams, EveryDeliveredByteIsReadOrGivenBackOnce) {
    struct Step {
        char op;  // o open, d data, f data with the end, r reset, c close, a accept, R read, x
                  // release
        std::size_t n = 0;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::size_t read;
    };
    const std::vector<Case> cases = {
        {"reset before it was accepted",
         {{'o'}, {'d', 6}, {'r'}, {'c'}, {'a'}, {'R', 4}, {'x'}},
         0},
        {"reset while it is read",
         {{'o'}, {'d', 6}, {'a'}, {'R', 2}, {'d', 5}, {'r'}, {'c'}, {'R', 4}, {'x'}},
         2},
        {"reset after its release",
         {{'o'}, {'d', 6}, {'a'}, {'R', 2}, {'x'}, {'d', 3}, {'r'}, {'c'}},
         2},
        {"released before it was read", {{'o'}, {'d', 60000}, {'a'}, {'x'}, {'c'}}, 0},
        {"ended, closed, read in part", {{'o'}, {'f', 6}, {'c'}, {'a'}, {'R', 2}, {'x'}}, 2},
        {"read whole", {{'o'}, {'d', 4}, {'a'}, {'R', 4}, {'f', 0}, {'c'}, {'x'}}, 4},
    };
    // One connection for all the cases, a stream each: a stream that is over leaves its state
    // to be reused by the next, which must start afresh.
    QuicStreams streams;
    std::int64_t id = -1;  // the server's streams are 3, 7, 11, ...
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        id += 4;
        std::uint64_t delivered = 0, read_total = 0, given_back = 0;
        for (const auto& step : c.steps) {
            std::vector<std::uint8_t> data(step.n, 'x');
            switch (step.op) {
                case 'o':
                    streams.on_open(id);
                    break;
                case 'd':
                    streams.on_data(id, data, false);
                    delivered += step.n;
                    break;
                case 'f':
                    streams.on_data(id, data, true);
                    delivered += step.n;
                    break;
                case 'r':
                    streams.on_reset(id, 0);
                    break;
                case 'c':
                    streams.on_close(id);
                    break;
                case 'a':
                    ASSERT_EQ(streams.accept(), std::optional<std::int64_t>(id));
                    break;
                case 'R':
                    read_total += read(streams, id, step.n).size();
                    break;
                case 'x':
                    streams.release(id);
                    break;
            }
            given_back += streams.take_unread_dropped();
        }
        EXPECT_EQ(read_total, c.read);
        EXPECT_EQ(read_total + given_back, delivered);
        streams.release(id);  // a second release owes nothing
        EXPECT_EQ(streams.take_unread_dropped(), 0u);
        EXPECT_EQ(streams.size(), 0u);
    }
}

// A server that ignores STOP_SENDING never finishes nor resets a stream we let go: it must
// not earn a new stream for each one, or it could hold any number open.
TEST(QuicStreams, AServerIgnoringStopSendingKeepsNoMoreThanTheLimitOpen) {
    QuicStreams streams;
    QuicCredit credit(0);
    std::int64_t next = 3;
    int opened = 0;
    std::size_t most_tracked = 0;
    const std::vector<std::uint8_t> data = {0, 0, 0, 9, '{', '"'};
    for (int round = 0; round < 5000; ++round) {
        // The server opens a stream whenever its credit allows, and sends part of a message.
        if (std::uint64_t(next >> 2) < credit.allowed()) {
            streams.on_open(next);
            streams.on_data(next, data, false);
            next += 4;
            ++opened;
        }
        // The client reads the length and lets the stream go; the library stays quiet.
        if (auto id = streams.accept()) {
            read(streams, *id, 4);
            EXPECT_TRUE(streams.release(*id).stop_sending);
        }
        credit.streams_ended(streams.take_streams_ended());
        credit.grant(streams.server_streams_used(), round, 0);
        most_tracked = std::max(most_tracked, streams.size());
    }
    EXPECT_EQ(opened, 100);
    EXPECT_LE(most_tracked, 100u);
    // Once the server resets them, the library closes them and the feed may go on.
    for (std::int64_t id = 3; id < next; id += 4) {
        streams.on_reset(id, 0);
        streams.on_close(id);
    }
    EXPECT_EQ(streams.size(), 0u);
    credit.streams_ended(streams.take_streams_ended());
    EXPECT_EQ(credit.grant(streams.server_streams_used(), 5000, 0), 100u);
    EXPECT_EQ(credit.allowed(), 200u);
}

TEST(QuicStreams, AReleasedStreamIgnoresLateEventsAndGoesWhenOver) {
    QuicStreams streams;
    streams.on_open(3);
    auto d = bytes("abc");
    streams.on_data(3, d, false);
    ASSERT_EQ(streams.accept(), std::optional<std::int64_t>(3));
    streams.release(3);
    streams.on_data(3, d, false);
    streams.on_reset(3, 0);  // the server's answer to STOP_SENDING
    EXPECT_FALSE(streams.accept().has_value());
    std::optional<std::string> error;
    EXPECT_EQ(read(streams, 3, 1, &error), "");
    EXPECT_TRUE(error.has_value());
    // Nothing more comes on a reset stream: its state goes and its credit is owed, once.
    EXPECT_EQ(streams.size(), 0u);
    streams.on_close(3);
    EXPECT_EQ(streams.take_streams_ended(), 1u);
}

TEST(QuicStreams, AcceptsServerStreamsInIdOrderAndEachOnce) {
    QuicStreams streams;
    auto d = bytes("x");
    streams.on_data(11, d, false);
    streams.on_open(7);
    streams.on_reset(15, 0);
    streams.on_open(3);
    streams.on_open(3);
    streams.add_local(0);
    streams.on_data(0, d, false);  // the client's own stream is never offered
    streams.on_open(4);            // nor a client-initiated ID
    std::vector<std::int64_t> order;
    while (auto id = streams.accept()) order.push_back(*id);
    EXPECT_EQ(order, (std::vector<std::int64_t>{3, 7, 11, 15}));
    streams.on_data(7, d, false);  // more data on an accepted stream does not offer it again
    EXPECT_FALSE(streams.accept().has_value());
}

// A stream's number is its place in the feed, whatever order its data comes in. Generated
// cases: each stream's message comes in pieces (or is reset), the pieces of all streams
// interleaved at random, and the reader takes one stream at a time between arrivals. Every
// message is read whole, exactly once, in stream order. When the connection ends with streams
// lost on the way, what did come is still taken, in order.
TEST(QuicStreams, TakesStreamsInNumberOrderWhateverOrderTheirDataComesIn) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto pick = [&](int lo, int hi) {
            return std::uniform_int_distribution<int>(lo, hi)(random);
        };
        const int count = pick(1, 10);
        const bool ends_early = seed % 3 == 0;  // the connection ends with some streams never seen

        struct Piece {
            std::int64_t id;
            std::string data;
            bool fin = false, reset = false;
        };
        std::map<std::int64_t, std::string> sent;  // whole messages, by stream
        std::map<std::int64_t, std::vector<Piece>> pieces;
        for (int i = 0; i < count; ++i) {
            const std::int64_t id = 3 + 4 * i;
            if (ends_early && pick(0, 3) == 0) continue;  // lost with the connection
            if (pick(0, 7) == 0) {
                pieces[id].push_back({id, "", false, true});
                continue;
            }
            std::string message(std::size_t(pick(1, 40)), char('a' + i));
            sent[id] = message;
            for (std::size_t at = 0; at < message.size();) {
                const std::size_t n = std::min(message.size() - at, std::size_t(pick(1, 16)));
                pieces[id].push_back({id, message.substr(at, n), at + n == message.size()});
                at += n;
            }
        }
        // Interleaved at random; each stream's own pieces stay in order.
        std::vector<Piece> arrivals;
        std::map<std::int64_t, std::size_t> next;
        for (std::size_t left = 0; [&] {
                 left = 0;
                 for (auto& [id, list] : pieces) left += list.size() - next[id];
                 return left > 0;
             }();) {
            int k = pick(0, int(left) - 1);
            for (auto& [id, list] : pieces) {
                const int here = int(list.size() - next[id]);
                if (k < here) {
                    arrivals.push_back(list[next[id]++]);
                    break;
                }
                k -= here;
            }
        }

        QuicStreams streams;
        std::vector<std::int64_t> taken;
        std::map<std::int64_t, std::string> read_whole;
        std::optional<std::int64_t> current;
        std::string so_far;
        // The reader: one stream at a time, read until nothing more can come.
        auto read_what_is_here = [&](bool over) {
            for (;;) {
                if (!current) {
                    current = streams.accept(over);
                    if (!current) return;
                    taken.push_back(*current);
                    so_far.clear();
                }
                std::optional<std::string> error;
                std::string got;
                do {
                    got = read(streams, *current, 8, &error);
                    so_far += got;
                } while (got.size() == 8);
                if (!error && !over) return;  // more of it is on its way
                if (!error || *error == "the stream ended early") read_whole[*current] = so_far;
                streams.release(*current);
                current.reset();
            }
        };
        for (const auto& p : arrivals) {
            auto data = bytes(p.data);
            if (p.reset) {
                streams.on_reset(p.id, 0);
            } else {
                streams.on_data(p.id, data, p.fin);
            }
            read_what_is_here(false);
        }
        if (ends_early) read_what_is_here(true);

        std::vector<std::int64_t> shown;
        for (const auto& [id, list] : pieces) shown.push_back(id);
        EXPECT_EQ(taken, shown) << "streams taken out of order, twice, or not at all";
        EXPECT_EQ(read_whole, sent);
    }
}

TEST(QuicStreams, ReadsAcrossDeliveriesAndTellsWhenNoMoreCanCome) {
    QuicStreams streams;
    streams.on_open(3);
    auto first = bytes("hel"), second = bytes("lo, world");
    streams.on_data(3, first, false);
    std::optional<std::string> error;
    EXPECT_EQ(read(streams, 3, 5, &error), "hel");
    EXPECT_FALSE(error.has_value());  // more may come
    streams.on_data(3, second, true);
    EXPECT_EQ(read(streams, 3, 2, &error), "lo");
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(read(streams, 3, 100, &error), ", world");
    ASSERT_TRUE(error.has_value());  // ended short of 100
    EXPECT_EQ(*error, "the stream ended early");
}

TEST(QuicStreams, AResetLosesWhatWasDelivered) {
    QuicStreams streams;
    streams.on_open(3);
    auto d = bytes("\0\0\0\x09");
    streams.on_data(3, d, false);
    streams.on_reset(3, 5);
    std::optional<std::string> error;
    EXPECT_EQ(read(streams, 3, 4, &error), "");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "the stream was reset by the server (code 5)");
}

TEST(QuicStreams, AClosedStreamKeepsItsDataForTheReader) {
    QuicStreams streams;
    streams.on_open(3);
    auto d = bytes("abcd");
    streams.on_data(3, d, true);
    streams.on_close(3);
    ASSERT_TRUE(streams.accept().has_value());
    std::optional<std::string> error;
    EXPECT_EQ(read(streams, 3, 4, &error), "abcd");
    EXPECT_FALSE(error.has_value());
}

TEST(QuicStreams, ReadsALongStreamInOrderWhileTheReaderLagsBehind) {
    QuicStreams streams;
    streams.on_open(3);
    std::string sent, received;
    // Each delivery leaves one byte unread, so the buffer never empties on its own.
    for (int i = 0; i < 1000; ++i) {
        std::vector<std::uint8_t> chunk(1000, std::uint8_t('a' + i % 26));
        chunk[0] = std::uint8_t('0' + i % 10);
        sent.append(chunk.begin(), chunk.end());
        streams.on_data(3, chunk, false);
        received += read(streams, 3, chunk.size() - (i == 0 ? 1 : 0));
    }
    received += read(streams, 3, 10);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

TEST(QuicStreams, UnknownStreamsCannotBeRead) {
    QuicStreams streams;
    std::optional<std::string> error;
    EXPECT_EQ(read(streams, 3, 1, &error), "");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "unknown stream");
    EXPECT_FALSE(streams.release(42).stop_sending);
    EXPECT_EQ(streams.take_unread_dropped(), 0u);
}

}  // namespace
}  // namespace tickdeck

namespace tickdeck {
namespace {

// The first bytes of a message stream: its length, big-endian.
std::vector<std::uint8_t> length_prefix(std::uint32_t n) {
    return {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
}

// A stream waiting its turn grows its window to hold its whole message once the length has
// come, within the budget of all such growth; the budget comes back once it is read.
TEST(QuicStreams, AStreamWaitingItsTurnGrowsToHoldItsMessageWithinTheBudget) {
    QuicStreams streams;
    streams.on_open(3);  // the stream being read
    ASSERT_EQ(streams.accept(), std::optional<std::int64_t>(3));
    std::vector<std::pair<std::int64_t, std::uint64_t>> grown;
    auto take = [&] {
        grown.clear();
        streams.take_grown(
            [&](std::int64_t id, std::uint64_t more) { grown.emplace_back(id, more); });
    };
    struct Case {
        std::int64_t id;
        std::uint32_t length;
        std::uint64_t more;  // how much its window grows
    };
    const std::uint32_t big = quic_payload_limit;
    const std::vector<Case> cases = {
        {7, 100, 0},  // fits the first window
        {11, 100'000, 4 + 100'000 - quic_stream_window},
        {15, big + 1, 0},  // over the cap: never read
        {19, big, 4 + big - quic_stream_window},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        streams.on_open(c.id);
        auto prefix = length_prefix(c.length);
        streams.on_data(c.id, prefix, false);
        take();
        if (c.more == 0) {
            EXPECT_TRUE(grown.empty());
            EXPECT_EQ(streams.window_end(c.id), quic_stream_window);
        } else {
            ASSERT_EQ(grown.size(), 1u);
            EXPECT_EQ(grown[0], std::make_pair(c.id, c.more));
            EXPECT_EQ(streams.window_end(c.id), 4 + std::uint64_t(c.length));
        }
    }
    // Fill the budget with streams of the largest message: the first that does not fit keeps
    // its first window, until it is read.
    std::int64_t id = 23;
    for (;; id += 4) {
        streams.on_open(id);
        auto prefix = length_prefix(big);
        streams.on_data(id, prefix, false);
        take();
        if (grown.empty()) break;
    }
    EXPECT_LE(streams.ahead_granted(), quic_ahead_budget);
    EXPECT_EQ(streams.window_end(id), quic_stream_window);
    // Reading the streams ahead in turn gives their growth back to the budget.
    const auto before = streams.ahead_granted();
    streams.release(3);
    ASSERT_EQ(streams.accept(), std::optional<std::int64_t>(7));
    streams.release(7);
    ASSERT_EQ(streams.accept(), std::optional<std::int64_t>(11));
    EXPECT_EQ(streams.ahead_granted(), before - (4 + 100'000 - quic_stream_window));
}

}  // namespace
}  // namespace tickdeck
