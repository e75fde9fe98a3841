// The one wait of a QUIC connection's coroutine: for the next datagram on its UDP socket or
// for the library's next deadline, whichever comes first. While the feed is steady, a wait
// lets datagrams gather first (see feed_rhythm.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "feed_rhythm.hpp"

namespace tickdeck {

// The time the wait's deadlines are given in: nanoseconds of std::chrono::steady_clock (the
// QUIC library's timestamps are the same).
inline std::uint64_t steady_clock_ns() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// The largest datagram a receive takes: the largest UDP payload.
inline constexpr std::size_t max_datagram = 64 * 1024;

// How near a timer must be to fire for a later deadline to re-arm it, in nanoseconds.
inline constexpr std::uint64_t quic_wakeup_rearm_ns = 20'000'000;

// Keeps one timer wait across calls: a deadline that moved later leaves it as it is (waking
// early is harmless to the caller), which spares re-arming the timer after nearly every
// packet; an earlier deadline re-arms it, and so does a later one while the timer is about to
// fire (within quic_wakeup_rearm_ns): a deadline that went away, such as an acknowledgement
// that went out early, leaves no wake-up behind. When the timer fires it cancels the receive.
// Must be used from one strand (or a single-threaded io_context), the socket's own.
class QuicWakeup {
public:
    explicit QuicWakeup(boost::asio::ip::udp::socket& socket);
    ~QuicWakeup();
    QuicWakeup(const QuicWakeup&) = delete;
    QuicWakeup& operator=(const QuicWakeup&) = delete;

    struct Woken {
        bool datagram = false;  // a datagram of `size` bytes is in the buffer
        std::size_t size = 0;
        bool deadline_passed = false;     // the timer fired since the last call
        boost::system::error_code error;  // the receive failed
    };
    // Receives one datagram into `buffer`, which holds the largest the client accepts
    // (`max_datagram`), and its sender into `sender`, unless the deadline passes first; returns
    // at once when the timer fired since the last call. A gathering is not cut short by the
    // deadline: it ends at most `gather_time` later, with the datagrams that came meanwhile.
    // Only a reader between messages (`may_gather`) lets datagrams gather: one in the middle of
    // a message waits plainly, since the server is sending the rest now and waits for the
    // acknowledgements and credit that go out before each wait.
    // `deadline` and `now` are in nanoseconds of std::chrono::steady_clock; UINT64_MAX for no
    // deadline. The socket must be non-blocking.
    boost::asio::awaitable<Woken> receive(std::span<std::uint8_t> buffer,
                                          boost::asio::ip::udp::endpoint& sender,
                                          std::uint64_t deadline, std::uint64_t now,
                                          bool may_gather);

    // The next datagram of those the last receive took together, into `buffer` as receive()
    // does, with no system call and no wait; none (`datagram` false) once all are handed out.
    // The caller handles them in one turn, instead of a receive each.
    Woken take_held(std::span<std::uint8_t> buffer, boost::asio::ip::udp::endpoint& sender);

    // Sends one datagram to the server (the socket is connected to it) without waiting, whether
    // the socket is in the reactor or out of it.
    boost::system::error_code send(const std::uint8_t* data, std::size_t length);

    // When the next receive's wait ends at the earliest if nothing comes, at `now`: at once when
    // it may find a datagram waiting, the gathering's end on a steady feed when it may gather,
    // else never (UINT64_MAX; a plain wait lasts until a datagram or the deadline given).
    std::uint64_t wait_ends(std::uint64_t now, bool may_gather) const;

    // Called by every receive that finds no datagram waiting, before it waits.
    void before_waiting(BeforeWaiting hook) { before_waiting_ = std::move(hook); }

    // Whether a timer armed for `armed_for` is set again for `deadline`, at `now`.
    static bool rearms(bool pending, std::uint64_t armed_for, std::uint64_t deadline,
                       std::uint64_t now) {
        if (!pending || deadline < armed_for) return true;
        return deadline > armed_for && armed_for <= now + quic_wakeup_rearm_ns;
    }

private:
    void arm(std::uint64_t deadline, std::uint64_t now);
    // A datagram the socket already holds, if any (`would_block` when it holds none). The
    // datagrams waiting are taken together, in one system call, and handed out in turn.
    Woken take_waiting(std::span<std::uint8_t> buffer, boost::asio::ip::udp::endpoint& sender);
    // Hands out the next datagram held (there is one).
    Woken hand_out(std::span<std::uint8_t> buffer, boost::asio::ip::udp::endpoint& sender);
    // Lets datagrams gather until `until`. A UDP socket has no threshold like TCP's: it leaves
    // the reactor, so that their arrivals wake no thread, and stays out while the feed stays
    // steady; only a plain wait takes it back.
    boost::asio::awaitable<void> gather(std::uint64_t until);
    void leave_reactor();
    // A socket that cannot be taken back is closed, and the next receive fails the connection.
    void enter_reactor();
    // The socket's descriptor, in the reactor or out of it (-1 once closed).
    int descriptor() const { return out_ >= 0 ? out_ : socket_.native_handle(); }

    struct Taken;  // the datagrams of one taking, and the room for them

    boost::asio::ip::udp::socket& socket_;
    std::unique_ptr<Taken> taken_;
    boost::asio::steady_timer timer_;
    boost::asio::steady_timer gather_timer_;
    std::optional<boost::asio::ip::udp>
        protocol_;          // the socket's, to take it back into the reactor
    int out_ = -1;          // the socket's descriptor while it is out of the reactor
    bool drained_ = false;  // the last taking left the socket empty, and no wait has begun since
    FeedRhythm rhythm_;
    BeforeWaiting before_waiting_;
    bool pending_ = false;          // a timer wait is outstanding
    std::uint64_t armed_for_ = 0;   // its deadline
    std::uint64_t generation_ = 0;  // which arming the outstanding wait belongs to
    bool fired_ = false;
    // The timer's handler may run after this object is gone: it holds only a weak reference.
    std::shared_ptr<QuicWakeup*> self_ = std::make_shared<QuicWakeup*>(this);
};

}  // namespace tickdeck
