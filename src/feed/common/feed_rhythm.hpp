// The feed's promise, which every reader of either transport keeps:
//
//   Every complete message that has reached the process (in the socket, the TLS layer, Beast's
//   buffer, the QUIC library's stream data) is applied exactly once, in the service's order
//   (for QUIC, stream number order), no later than `gather_time` after it arrived; and nothing
//   that arrived is thrown away because the connection then ended, however it ended.
//
// A gathering may delay a message; it never waits on the network for bytes that are already
// here. So a reader gathers only when every layer above the socket is empty and the socket is
// too: a read of no bytes completes at once (the TLS layer asks for one when its record was
// already buffered), and a QUIC reader in the middle of a message never gathers, since the rest
// is on its way and the server waits for our acknowledgements and credit. Whatever the reads so
// far brought is stored (`BeforeWaiting`) before any wait on the network, the closing handshake's
// included; streams that arrived before a connection ended are still read; and work handed on
// inside an attempt's strand runs in the order it was handed on (draining_strand.hpp).
//
// On QUIC, stream number order means a stream can hold back every later one. So the promise is
// kept for what streams bring, not for streams that bring nothing: once a later stream has shown
// up, the stream the reader waits for is given up when it has brought nothing for longer than
// loss recovery can explain (four probe time-outs, at least a second: quic_streams.hpp). It is
// stopped, nothing it brings later is applied, and the messages after it go on in order; data
// only delayed by loss comes within that time and is never skipped.
//
// Whether a feed comes steadily enough for its reader to let messages gather.
//
// Each wake-up of a thread costs more than reading a message. At one message a millisecond,
// a reader that waits for each wakes a thousand times a second. While the feed is steady, a
// read that finds nothing waits `gather_time` instead, during which no arrival wakes it, and
// then reads all that came: about fifty wake-ups a second, and no message delayed by more than
// `gather_time`, a fifth of the 100 ms between two frames (a busy feed is read sooner: see
// `gather_bytes`). A QUIC reader acknowledges what gatherings brought as one of them ends,
// within the delay it announces (quic_ack_pacing.hpp). A feed that goes quiet is
// waited for as before, so a slow feed costs one wake-up a message, as it always did.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tickdeck {

inline constexpr std::chrono::milliseconds gather_time{20};
// The same in nanoseconds, the unit of the QUIC library's clock.
inline constexpr std::uint64_t gather_time_ns =
    std::uint64_t(std::chrono::nanoseconds(gather_time).count());

// Called by a reader that has found nothing more to read, just before it waits on the network:
// the moment to store what the reads so far brought. It must not throw.
using BeforeWaiting = std::function<void()>;

// The feed is steady while gatherings find something, and becomes steady when a plain wait
// ends with data in less than `gather_time`. A gathering that finds nothing makes it unsteady:
// a feed just slower than one message per `gather_time` then costs one wake-up a message, not
// two (the timer's, then the message's).
class FeedRhythm {
public:
    using Clock = std::chrono::steady_clock;

    // A plain wait, begun `waited` ago, has ended with data.
    void plain_wait_ended(Clock::duration waited) { steady_ = waited < gather_time; }
    // A gathering has ended, with data or with none.
    void gathering_ended(bool found_data) { steady_ = found_data; }

    // Whether the next read that finds nothing should gather.
    bool steady() const { return steady_; }

private:
    bool steady_ = false;
};

}  // namespace tickdeck
