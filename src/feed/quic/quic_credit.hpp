// How much the server may send us, and when more goes out: stream credit (MAX_STREAMS), each
// stream's window (MAX_STREAM_DATA) and the connection window (MAX_DATA), sized to the path.
//
// The windows start small and grow only when the server uses them: a server that sends one
// small message a second is allowed 100 streams, as the library's default, and one that spends
// half of its stream credit within two round trips of the last grant gets twice as many, up to
// `quic_most_streams`: at a round trip of 200 ms that still lets 1,000 messages a second through
// with credit to spare. The stream being read gets a window that covers whatever its reader has
// asked for (a whole message, up to the 2,000,000-byte cap), so a large message moves at the pace
// of congestion control, not a window a round trip.
//
// The rule that keeps the connection from deadlocking, from ngtcp2 1.11's own code: the library
// announces more connection credit (MAX_DATA) only once what waits to be announced exceeds a
// quarter of its window (`quic_connection_window`; its auto-tuning is off, so the window stays
// that size). A stream that is not being read holds at most its first window
// (`quic_stream_window`), since its window grows only as it is read. So the connection credit
// is kept at `quic_connection_window` plus one stream window for every stream allowed beyond the
// first `quic_initial_streams`, and (quic_initial_streams - 1) streams ahead of the one being read
// fill less than three quarters of `quic_connection_window`: however full the streams ahead, what
// waits to be announced passes a quarter of the window as soon as the reader has taken what came,
// and the stream being read always receives the rest of its message.
//
// The bound: what a server can make us hold for streams not yet read is at most one stream window
// for each stream it may have open, `quic_most_streams` x `quic_stream_window` = 32 MiB, besides
// the message being read (at most 2,000,000 bytes).
#pragma once

#include <cstdint>

namespace tickdeck {

// Server-opened unidirectional streams open at once, at the start (the transport parameter).
inline constexpr std::uint64_t quic_initial_streams = 100;
// The most the stream credit grows to.
inline constexpr std::uint64_t quic_most_streams = 512;
// A stream's window until its reader asks for more.
inline constexpr std::uint64_t quic_stream_window = 64 * 1024;
// The connection window the library keeps (the transport parameter). The credit on top of it
// grows with the stream credit (see above).
inline constexpr std::uint64_t quic_connection_window = 10 * 1024 * 1024;
// The largest message a stream may announce: the length is checked before anything of the
// payload is read or allocated.
inline constexpr std::uint32_t quic_payload_limit = 2'000'000;
// What a server can make us hold for the streams ahead of the one being read.
inline constexpr std::uint64_t quic_held_bound = quic_most_streams * quic_stream_window;

static_assert((quic_initial_streams - 1) * quic_stream_window < quic_connection_window / 4 * 3,
              "the streams ahead must never fill what keeps MAX_DATA going out");

// More window for a stream whose reader has `consumed` bytes and wants `wanted` more, when the
// library's limit for it is `limit` (the stream's end offset it may send to): the window covers
// the larger of a stream window and what is wanted. Zero when the limit already covers it.
std::uint64_t stream_window_extension(std::uint64_t consumed, std::uint64_t wanted,
                                      std::uint64_t limit);

// Decisions on the server's stream credit and the connection credit that goes with it. Times are
// nanoseconds on one clock; `rtt` is the connection's smoothed round trip.
class QuicCredit {
public:
    // `start`: when the connection began, the time of the first grant's measure.
    explicit QuicCredit(std::uint64_t start) : last_grant_(start) {}

    // `streams_used` below: how many stream IDs the server has used (every ID up to the highest
    // that has shown up).

    // Server streams that have ended and were released: their credit is owed back.
    void streams_ended(std::uint64_t count) { ended_ += count; }

    // Whether the server needs more stream credit now: it has half of its credit or less left,
    // and some stream has ended since the last grant.
    bool grant_due(std::uint64_t streams_used) const;

    struct Grant {
        std::uint64_t streams = 0;  // MAX_STREAMS increment
        std::uint64_t bytes = 0;    // connection credit that goes with new streams
    };
    // The credit to give now (nothing when none is due), counted as given. Doubles the number of
    // streams the server may keep open when it spent half of them within two round trips of the
    // last grant.
    Grant grant(std::uint64_t streams_used, std::uint64_t now, std::uint64_t rtt);

    // How many server streams may be open at once now.
    std::uint64_t width() const { return width_; }
    // Server streams allowed so far.
    std::uint64_t allowed() const { return allowed_; }

    // Whether the server's stream credit lasts through a gathering: it has at least twice as
    // many streams left as it opens in a gathering's time, at the rate it opened them lately. A
    // feed in batches opens the whole credit in a burst; a reader that gathered then would hold
    // the server back a gathering each time it ran out.
    bool lasts_a_gathering(std::uint64_t now, std::uint64_t streams_used);

private:
    std::uint64_t width_ = quic_initial_streams;
    std::uint64_t allowed_ = quic_initial_streams;
    std::uint64_t ended_ = 0;    // streams ended so far
    std::uint64_t granted_ = 0;  // of those, the ones whose credit went back
    std::uint64_t last_grant_;

    // The pace at which the server opens streams, over windows of a gathering's time.
    std::uint64_t window_began_ = 0;
    std::uint64_t used_then_ = 0;      // streams the server had opened when the window began
    std::uint64_t per_gathering_ = 0;  // streams it opened a gathering's time, in the last window
};

}  // namespace tickdeck
