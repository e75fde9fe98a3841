#include "feed/quic_streams.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace tickdeck {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string read(QuicStreams& streams, std::int64_t id, std::size_t n, std::optional<QuicError>* error = nullptr) {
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
        QuicStreams::Release owed;
        std::size_t kept_after;  // entries left after the release
    };
    const std::vector<Case> cases = {
        {"a whole message, closed by the library",
         [](QuicStreams& s, std::int64_t id) {
             s.on_open(id);
             auto d = bytes("abcd");
             s.on_data(id, d, true);
             s.on_close(id);
         },
         {false, true, 4}, 0},
        {"part of a message, still open",
         [](QuicStreams& s, std::int64_t id) {
             s.on_open(id);
             auto d = bytes("abcdef");
             s.on_data(id, d, false);
         },
         {true, true, 6}, 1},
        {"reset after it was opened",
         [](QuicStreams& s, std::int64_t id) {
             s.on_open(id);
             auto d = bytes("ab");
             s.on_data(id, d, false);
             s.on_reset(id, 7);
         },
         {false, true, 0}, 0},
        {"reset before the library reported it opened: the library keeps its credit",
         [](QuicStreams& s, std::int64_t id) { s.on_reset(id, 0); }, {false, false, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuicStreams streams;
        c.events(streams, 3);
        ASSERT_EQ(streams.accept(), std::optional<std::int64_t>(3));
        auto owed = streams.release(3);
        EXPECT_EQ(owed.stop_sending, c.owed.stop_sending);
        EXPECT_EQ(owed.return_credit, c.owed.return_credit);
        EXPECT_EQ(owed.unread, c.owed.unread);
        EXPECT_EQ(streams.size(), c.kept_after);
        // Only once per stream.
        auto again = streams.release(3);
        EXPECT_FALSE(again.stop_sending || again.return_credit || again.unread);
    }
}

TEST(QuicStreams, AReleasedStreamIgnoresLateEventsAndGoesWhenClosed) {
    QuicStreams streams;
    streams.on_open(3);
    auto d = bytes("abc");
    streams.on_data(3, d, false);
    ASSERT_EQ(streams.accept(), std::optional<std::int64_t>(3));
    streams.release(3);
    streams.on_data(3, d, false);
    streams.on_reset(3, 0);  // the server's answer to STOP_SENDING
    EXPECT_FALSE(streams.accept().has_value());
    std::optional<QuicError> error;
    EXPECT_EQ(read(streams, 3, 1, &error), "");
    EXPECT_TRUE(error.has_value());
    EXPECT_EQ(streams.size(), 1u);
    streams.on_close(3);
    EXPECT_EQ(streams.size(), 0u);
}

TEST(QuicStreams, AcceptsServerStreamsLowestIdFirstAndEachOnce) {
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

TEST(QuicStreams, ReadsAcrossDeliveriesAndTellsWhenNoMoreCanCome) {
    QuicStreams streams;
    streams.on_open(3);
    auto first = bytes("hel"), second = bytes("lo, world");
    streams.on_data(3, first, false);
    std::optional<QuicError> error;
    EXPECT_EQ(read(streams, 3, 5, &error), "hel");
    EXPECT_FALSE(error.has_value());  // more may come
    streams.on_data(3, second, true);
    EXPECT_EQ(read(streams, 3, 2, &error), "lo");
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(read(streams, 3, 100, &error), ", world");
    ASSERT_TRUE(error.has_value());  // ended short of 100
    EXPECT_EQ(error->message, "the stream ended early");
}

TEST(QuicStreams, AResetLosesWhatWasDelivered) {
    QuicStreams streams;
    streams.on_open(3);
    auto d = bytes("\0\0\0\x09");
    streams.on_data(3, d, false);
    streams.on_reset(3, 5);
    std::optional<QuicError> error;
    EXPECT_EQ(read(streams, 3, 4, &error), "");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, "the stream was reset by the server (code 5)");
}

TEST(QuicStreams, AClosedStreamKeepsItsDataForTheReader) {
    QuicStreams streams;
    streams.on_open(3);
    auto d = bytes("abcd");
    streams.on_data(3, d, true);
    streams.on_close(3);
    ASSERT_TRUE(streams.accept().has_value());
    std::optional<QuicError> error;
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
    std::optional<QuicError> error;
    EXPECT_EQ(read(streams, 3, 1, &error), "");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, "unknown stream");
    auto owed = streams.release(42);
    EXPECT_FALSE(owed.stop_sending || owed.return_credit || owed.unread);
}

}  // namespace
}  // namespace tickdeck
