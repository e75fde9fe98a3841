// How much the server may send us, and when more goes out: stream credit (MAX_STREAMS), each
// stream's window (MAX_STREAM_DATA) and the connection window (MAX_DATA), sized to the path.
//
// Stream credit starts at 100 streams, as the library's default, and goes back in steps as
// streams end. The number of streams the server may keep open doubles, up to
// `quic_most_streams`, as often as the pace at which it opens them needs: whenever, at that pace,
// it would spend them all within four round trips. 10,000 messages a second, each on its own
// stream, need about 1,700 at a 150 ms round trip (a round trip's worth and a grant's step); the
// width grows past that, to 4,096, so that a backlog drains. A stream starts with a small window
// (`quic_stream_window`, more than an update of a few rows) and grows to hold its whole message
// once the message's length has come: at once while it waits its turn, as long as the windows
// grown so (`quic_ahead_budget`) allow, and otherwise once it is being read. A large message
// therefore moves at the pace of congestion control, not a window a round trip; one a little
// larger than the first window takes one round trip more than a small one.
//
// The bound: what a server can make us hold for streams not yet read is at most the first window
// of every stream it may have open and the grown windows of the budget, `quic_held_bound`
// (4,096 x 8 KiB + 8 MiB = 40 MiB), besides the message being read (at most 2,000,004 bytes).
// The connection window does not bound memory; the stream windows do. Many streams with small
// first windows rather than fewer with large ones: the streams a fast feed needs on a long path
// cost memory only as first windows.
//
// The rule that keeps the connection from deadlocking, from ngtcp2 1.11's own code
// (`conn_should_send_max_data`): the library announces more connection credit (MAX_DATA) only
// once what waits to be announced exceeds a quarter of its window, the transport parameter
// `quic_connection_window` (its auto-tuning is off, so the window stays that size). The streams
// ahead of the one being read hold at most `quic_held_bound`, less than three quarters of that
// window: however full they are, once the reader has taken what came, more than a quarter waits to
// be announced, MAX_DATA goes out, and the stream being read gets the rest of its message.
#pragma once

#include <cstdint>

namespace tickdeck {

// Server-opened unidirectional streams open at once, at the start (the transport parameter).
inline constexpr std::uint64_t quic_initial_streams = 100;
// The most the stream credit grows to.
inline constexpr std::uint64_t quic_most_streams = 4096;
// A stream's window until its message's length has come, or its reader asks for more.
inline constexpr std::uint64_t quic_stream_window = 8 * 1024;
// The largest message a stream may announce: the length is checked before anything of the
// payload is read or allocated.
inline constexpr std::uint32_t quic_payload_limit = 2'000'000;
// The length a message stream announces: its first four bytes, big-endian.
constexpr std::uint32_t quic_message_length(const std::uint8_t* prefix) {
    return std::uint32_t(prefix[0]) << 24 | std::uint32_t(prefix[1]) << 16 |
           std::uint32_t(prefix[2]) << 8 | std::uint32_t(prefix[3]);
}
// What the windows of streams waiting their turn may grow by, all together, to hold their
// whole messages.
inline constexpr std::uint64_t quic_ahead_budget = 8 * 1024 * 1024;
// What a server can make us hold for the streams ahead of the one being read.
inline constexpr std::uint64_t quic_held_bound =
    quic_most_streams * quic_stream_window + quic_ahead_budget;
// The connection window the library keeps (the transport parameter): more than four thirds of
// the bound, so that MAX_DATA always goes out (see above).
inline constexpr std::uint64_t quic_connection_window = 56 * 1024 * 1024;

static_assert(quic_held_bound < quic_connection_window / 4 * 3,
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

    // Whether the server needs more stream credit now: it has spent a grant's step of its
    // credit, and some stream has ended since the last grant.
    bool grant_due(std::uint64_t streams_used) const;
    // How much of its credit the server spends before more goes back: half of the first credit,
    // or an eighth of the width once that is more. On a long path a grant is half a round trip
    // on its way; given back only at half spent, it came after a fast server had run out.
    std::uint64_t grant_step() const;

    // The streams to allow now (the MAX_STREAMS increment; none when none is due), counted as
    // given. Doubles the number of streams the server may keep open when, at the pace it
    // opened them since the last grant, it would spend them all within four round trips.
    std::uint64_t grant(std::uint64_t streams_used, std::uint64_t now, std::uint64_t rtt);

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
    std::uint64_t used_at_grant_ = 0;  // streams the server had used at the last grant

    // The pace at which the server opens streams, over windows of a gathering's time.
    std::uint64_t window_began_ = 0;
    std::uint64_t used_then_ = 0;      // streams the server had opened when the window began
    std::uint64_t per_gathering_ = 0;  // streams it opened a gathering's time, in the last window
};

}  // namespace tickdeck
