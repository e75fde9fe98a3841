/*
 * Waits for one UDP datagram or a deadline, whichever comes first. receive() arms the timer and
 * starts a read; the timer's handler sets fired_ and cancels that read, and receive() then reports
 * the flag and clears it.
 */
#include "quic_wakeup.hpp"

#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tickdeck {

namespace asio = boost::asio;

QuicWakeup::QuicWakeup(asio::ip::udp::socket& socket) : socket_(socket), timer_(socket.get_executor()) {}

QuicWakeup::~QuicWakeup() = default;

void QuicWakeup::arm(std::uint64_t deadline, std::uint64_t now) {
    if (!rearms(pending_, armed_for_, deadline, now)) return;
    armed_for_ = deadline;
    // The clock counts in signed nanoseconds: UINT64_MAX, meaning no deadline, would turn into -1,
    // a time long past, and fire at once.
    if (deadline >= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        timer_.expires_at(std::chrono::steady_clock::time_point::max());
    else
        timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)));
    pending_ = true;
    timer_.async_wait([self = std::weak_ptr<QuicWakeup*>(self_), generation = ++generation_](
                          const boost::system::error_code& ec) {
        auto held = self.lock();
        if (!held) return;
        QuicWakeup& w = **held;
        // Without this check, the cancelled wait's handler would clear pending_ while the newer
        // wait is still outstanding.
        if (generation != w.generation_) return;  // superseded by a later arming
        w.pending_ = false;
        if (ec) return;
        // Set before the cancel, and kept if no read is in progress: the next receive() then
        // returns at once without reading.
        w.fired_ = true;
        boost::system::error_code ignored;
        w.socket_.cancel(ignored);
    });
}

asio::awaitable<QuicWakeup::Woken> QuicWakeup::receive(std::span<std::uint8_t> buffer,
                                                       asio::ip::udp::endpoint& sender, std::uint64_t deadline,
                                                       std::uint64_t now) {
    Woken woken;
    if (!fired_) {
        arm(deadline, now);
        // A receive, not a readiness wait: it reads at once what is already there, and a
        // datagram left in the socket is never missed.
        auto [ec, n] = co_await socket_.async_receive_from(asio::buffer(buffer.data(), buffer.size()), sender,
                                                          asio::as_tuple(asio::use_awaitable));
        woken.datagram = !ec;
        woken.size = n;
        // An aborted read is how the timer ends the wait, so it is not reported as an error.
        if (ec && ec != asio::error::operation_aborted) woken.error = ec;
    }
    woken.deadline_passed = fired_;
    fired_ = false;
    co_return woken;
}

}  // namespace tickdeck
