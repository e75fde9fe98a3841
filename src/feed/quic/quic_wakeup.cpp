#include "quic_wakeup.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tickdeck {

namespace asio = boost::asio;

// At one message a datagram, a gathering finds many datagrams; each taken alone would be a
// system call of its own. The slots hold what a gathering brings at 1,000 messages a second.
struct QuicWakeup::Taken {
    static constexpr std::size_t slots = 32;
    // Left uninitialised: a slot's pages are touched only by the datagrams that fill them.
    std::unique_ptr<std::uint8_t[]> room{new std::uint8_t[slots * max_datagram]};
    std::array<mmsghdr, slots> headers{};
    std::array<iovec, slots> pieces{};
    std::array<sockaddr_storage, slots> senders{};
    std::size_t held = 0;  // datagrams in the slots
    std::size_t next = 0;  // the first not handed out

    Taken() {
        for (std::size_t i = 0; i < slots; ++i) {
            pieces[i] = iovec{room.get() + i * max_datagram, max_datagram};
            headers[i].msg_hdr.msg_iov = &pieces[i];
            headers[i].msg_hdr.msg_iovlen = 1;
            headers[i].msg_hdr.msg_name = &senders[i];
        }
    }
};

QuicWakeup::QuicWakeup(asio::ip::udp::socket& socket)
    : socket_(socket),
      taken_(std::make_unique<Taken>()),
      timer_(socket.get_executor()),
      gather_timer_(socket.get_executor()) {}

QuicWakeup::~QuicWakeup() {
    if (out_ >= 0) ::close(out_);
}

void QuicWakeup::arm(std::uint64_t deadline, std::uint64_t now) {
    if (!rearms(pending_, armed_for_, deadline, now)) return;
    armed_for_ = deadline;
    if (deadline >= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        timer_.expires_at(std::chrono::steady_clock::time_point::max());
    } else {
        timer_.expires_at(
            std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)));
    }
    pending_ = true;
    timer_.async_wait([self = std::weak_ptr<QuicWakeup*>(self_),
                       generation = ++generation_](const boost::system::error_code& ec) {
        auto held = self.lock();
        if (!held) return;
        QuicWakeup& w = **held;
        if (generation != w.generation_) return;  // superseded by a later arming
        w.pending_ = false;
        if (ec) return;
        w.fired_ = true;
        boost::system::error_code ignored;
        w.socket_.cancel(ignored);
    });
}

QuicWakeup::Woken QuicWakeup::take_waiting(std::span<std::uint8_t> buffer,
                                           asio::ip::udp::endpoint& sender) {
    Woken woken;
    Taken& t = *taken_;
    if (t.next == t.held) {
        // A socket that the last taking left empty is not asked again before waiting: what
        // came since is taken when the wait ends.
        if (drained_) {
            woken.error = asio::error::would_block;
            return woken;
        }
        for (auto& header : t.headers) header.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
        const int n = ::recvmmsg(descriptor(), t.headers.data(), unsigned(Taken::slots),
                                 MSG_DONTWAIT, nullptr);
        if (n <= 0) {
            woken.error =
                n == 0 || errno == EAGAIN || errno == EWOULDBLOCK
                    ? boost::system::error_code(asio::error::would_block)
                    : boost::system::error_code(errno, asio::error::get_system_category());
            return woken;
        }
        t.held = std::size_t(n);
        t.next = 0;
        drained_ = t.held < Taken::slots;
    }
    return hand_out(buffer, sender);
}

QuicWakeup::Woken QuicWakeup::take_held(std::span<std::uint8_t> buffer,
                                        asio::ip::udp::endpoint& sender) {
    if (taken_->next == taken_->held) return Woken{};
    return hand_out(buffer, sender);
}

QuicWakeup::Woken QuicWakeup::hand_out(std::span<std::uint8_t> buffer,
                                       asio::ip::udp::endpoint& sender) {
    Woken woken;
    Taken& t = *taken_;
    const std::size_t i = t.next++;
    const msghdr& header = t.headers[i].msg_hdr;
    woken.size = std::min<std::size_t>(t.headers[i].msg_len, buffer.size());
    std::memcpy(buffer.data(), t.room.get() + i * max_datagram, woken.size);
    // An address that no endpoint holds is no server's: the sender stays unknown.
    sender = asio::ip::udp::endpoint();
    if (header.msg_namelen <= sender.capacity()) {
        std::memcpy(sender.data(), header.msg_name, header.msg_namelen);
        sender.resize(header.msg_namelen);
    }
    woken.datagram = true;
    return woken;
}

void QuicWakeup::leave_reactor() {
    if (out_ >= 0) return;
    boost::system::error_code ec;
    if (!protocol_) {  // the socket is opened after this object is made, and keeps its family
        const auto local = socket_.local_endpoint(ec);
        if (ec) return;
        protocol_ = local.protocol();
    }
    const int fd = socket_.release(ec);
    if (!ec) out_ = fd;  // else still in the reactor: gatherings just wake more often
}

void QuicWakeup::enter_reactor() {
    if (out_ < 0) return;
    const int fd = std::exchange(out_, -1);
    boost::system::error_code failed;
    socket_.assign(*protocol_, fd, failed);
    if (failed) {
        ::close(fd);
        return;
    }
    socket_.non_blocking(true, failed);
    if (failed) socket_.close(failed);
}

boost::system::error_code QuicWakeup::send(const std::uint8_t* data, std::size_t length) {
    if (::send(descriptor(), data, length, MSG_DONTWAIT) >= 0) return {};
    return {errno, asio::error::get_system_category()};
}

std::uint64_t QuicWakeup::wait_ends(std::uint64_t now, bool may_gather) const {
    if (fired_ || taken_->next < taken_->held || !drained_) return now;
    if (!may_gather || !rhythm_.steady()) return std::numeric_limits<std::uint64_t>::max();
    return now + gather_time_ns;
}

asio::awaitable<void> QuicWakeup::gather(std::uint64_t until) {
    leave_reactor();
    drained_ = false;
    gather_timer_.expires_at(
        std::chrono::steady_clock::time_point(std::chrono::nanoseconds(until)));
    co_await gather_timer_.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<QuicWakeup::Woken> QuicWakeup::receive(std::span<std::uint8_t> buffer,
                                                       asio::ip::udp::endpoint& sender,
                                                       std::uint64_t deadline, std::uint64_t now,
                                                       bool may_gather) {
    Woken woken;
    if (!fired_) woken = take_waiting(buffer, sender);
    const bool nothing_waiting = !fired_ && woken.error == asio::error::would_block;
    if (nothing_waiting && before_waiting_) before_waiting_();
    // A gathering that found nothing goes on as a plain wait, which says nothing more of the
    // rhythm.
    const bool gathering = nothing_waiting && may_gather && rhythm_.steady();
    if (gathering) {
        // The library's deadlines that fall inside a gathering wait for its end. Most are loss
        // probes for a packet of the client's whose acknowledgement already waits in the socket:
        // handled after the datagrams, they find it acknowledged instead of probing, and cost
        // no wake-up of their own.
        co_await gather(now + gather_time_ns);
        now = steady_clock_ns();
        if (!fired_) {
            woken = take_waiting(buffer, sender);
            rhythm_.gathering_ended(woken.datagram);
        }
    }
    if (!fired_ && woken.error == asio::error::would_block) {
        const auto began = FeedRhythm::Clock::now();
        drained_ = false;
        enter_reactor();
        arm(deadline, now);
        // A receive, not a readiness wait: it reads at once what came after the look above,
        // and a datagram left in the socket is never missed.
        auto [ec, n] =
            co_await socket_.async_receive_from(asio::buffer(buffer.data(), buffer.size()), sender,
                                                asio::as_tuple(asio::use_awaitable));
        woken.datagram = !ec;
        woken.size = n;
        woken.error = ec == asio::error::operation_aborted ? boost::system::error_code() : ec;
        // Only a wait between messages tells how often they come.
        if (woken.datagram && may_gather && !gathering)
            rhythm_.plain_wait_ended(FeedRhythm::Clock::now() - began);
    }
    if (woken.error == asio::error::would_block) woken = Woken{};  // the deadline passed first
    woken.deadline_passed = fired_;
    fired_ = false;
    co_return woken;
}

}  // namespace tickdeck
