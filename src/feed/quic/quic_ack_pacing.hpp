// When a QUIC connection acknowledges what the server sent.
//
// The library wants every datagram acknowledged almost at once: its acknowledgement delay is an
// eighth of the round trip, a few microseconds on a near server. On a feed that sends a
// datagram a millisecond, that is one packet out, and one wake-up of the server, for nearly
// every message. Instead, once the handshake is over, the connection lets the library write
// (and so acknowledge) only when the acknowledgement is due here: once quic_ack_every datagrams
// have come since the last write, or once the oldest of them has waited quic_ack_hold_ns;
// sooner when it has something of its own to send or one of the library's deadlines passes.
// A datagram after a pause longer than the hold time is acknowledged at once: on a slow feed
// nothing would come to share its acknowledgement, and waiting would cost a wake-up of its own.
// For the same reason, an acknowledgement whose time would come while the reader sleeps goes
// out just before it sleeps: on a steady feed, as the last gathering before its time ends.
#pragma once

#include <cstdint>
#include <limits>

namespace tickdeck {

// Datagrams received after which an acknowledgement goes out at once.
inline constexpr std::uint32_t quic_ack_every = 32;
// The longest the client says it holds an acknowledgement back (its max_ack_delay transport
// parameter), in nanoseconds, which the server adds to its probe time-out. Twice the usual
// 25 ms: each acknowledgement wakes the server and costs the client a send, and this lets a
// steady feed be acknowledged every other gathering instead of every one. A lost packet's probe
// comes 25 ms later than it would, where the next frame is up to 100 ms away anyway.
inline constexpr std::uint64_t quic_max_ack_delay_ns = 50'000'000;
// How long a received datagram waits for its acknowledgement at most, in nanoseconds. It may
// first have waited in the socket through a gathering: both together stay within the delay
// announced, so the server never probes for want of an acknowledgement.
inline constexpr std::uint64_t quic_ack_hold_ns = 30'000'000;

// Times are nanoseconds of std::chrono::steady_clock, as the library's timestamps.
class QuicAckPacing {
public:
    // A datagram from the server was read at `now`.
    void on_datagram(std::uint64_t now) {
        if (owed_++ == 0) {
            since_ = now;
            after_pause_ = !seen_ || now - last_ >= quic_ack_hold_ns;
        }
        seen_ = true;
        last_ = now;
    }
    // The library wrote what it had: every datagram read so far is acknowledged.
    void written() { owed_ = 0; }

    // Datagrams read since the last write.
    std::uint32_t owed() const { return owed_; }
    // Whether the acknowledgement must go out at `now`.
    bool due(std::uint64_t now) const {
        return owed_ >= quic_ack_every || (owed_ > 0 && (after_pause_ || now >= deadline()));
    }
    // Whether it would fall due during a wait that ends at `wake` at the earliest: it then goes
    // out before the wait, which the reader begins anyway, rather than wake the reader itself.
    bool due_before(std::uint64_t wake) const { return owed_ > 0 && deadline() <= wake; }
    // When it must go out at the latest; UINT64_MAX when nothing is owed.
    std::uint64_t deadline() const {
        return owed_ > 0 ? since_ + quic_ack_hold_ns : std::numeric_limits<std::uint64_t>::max();
    }

private:
    std::uint32_t owed_ = 0;
    std::uint64_t since_ = 0;   // when the oldest datagram not acknowledged was read
    bool after_pause_ = false;  // it came a hold time or more after the one before
    bool seen_ = false;         // a datagram was read before
    std::uint64_t last_ = 0;    // when the newest datagram was read
};

}  // namespace tickdeck
