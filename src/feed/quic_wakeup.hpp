// The one wait of a QUIC connection's coroutine: until its UDP socket is readable or the
// library's next deadline has passed, whichever comes first.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tickdeck {

// Keeps one timer wait across calls: a deadline that moved later leaves it as it is (waking
// early is harmless to the caller), which spares re-arming the timer after nearly every
// packet; only an earlier deadline re-arms it. When the timer fires it cancels the socket
// wait. Must be used from one strand (or a single-threaded io_context), the socket's own.
class QuicWakeup {
public:
    explicit QuicWakeup(boost::asio::ip::udp::socket& socket);
    ~QuicWakeup();
    QuicWakeup(const QuicWakeup&) = delete;
    QuicWakeup& operator=(const QuicWakeup&) = delete;

    struct Woken {
        bool readable = false;         // the socket has data
        bool deadline_passed = false;  // the timer fired since the last call
        boost::system::error_code error;  // the socket wait failed
    };
    // Returns at once when the timer fired since the last call; otherwise waits. `deadline`
    // is in nanoseconds of std::chrono::steady_clock; UINT64_MAX for none.
    boost::asio::awaitable<Woken> wait(std::uint64_t deadline);

private:
    void arm(std::uint64_t deadline);

    boost::asio::ip::udp::socket& socket_;
    boost::asio::steady_timer timer_;
    bool pending_ = false;        // a timer wait is outstanding
    std::uint64_t armed_for_ = 0;  // its deadline
    std::uint64_t generation_ = 0;  // which arming the outstanding wait belongs to
    bool fired_ = false;
    // The timer's handler may run after this object is gone: it holds only a weak reference.
    std::shared_ptr<QuicWakeup*> self_ = std::make_shared<QuicWakeup*>(this);
};

}  // namespace tickdeck
