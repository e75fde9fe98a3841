#include "gathering_socket.hpp"

#include <sys/socket.h>

namespace tickdeck {

GatheringSocket::GatheringSocket(socket_type&& socket)
    : socket_(std::move(socket)), timer_(socket_.get_executor()) {
    socket_.non_blocking(true);
}

GatheringSocket::~GatheringSocket() = default;

void GatheringSocket::begin_wait() {
    if (rhythm_.steady() && !stopped_) {
        gathering_ = true;
        set_low_water(gather_bytes);
        timer_.expires_after(gather_time);
    } else {
        wait_plainly(true);
    }
    watch_readiness();
}

void GatheringSocket::waited_for_nothing(bool time_up) {
    // A gathering that found nothing makes the feed unsteady, and goes on as a plain wait that
    // says nothing more of the rhythm. A wait woken early for nothing goes on as it was.
    if (time_up && gathering_) {
        rhythm_.gathering_ended(false);
        wait_plainly(false);
    }
    watch_readiness();
}

void GatheringSocket::wait_plainly(bool timed) {
    gathering_ = false;
    set_low_water(1);
    timer_.expires_at(FeedRhythm::Clock::time_point::max());
    timed_ = timed;
    if (timed) wait_began_ = FeedRhythm::Clock::now();
}

void GatheringSocket::waited(const boost::system::error_code& ec) {
    if (ec) return;
    if (gathering_) {
        rhythm_.gathering_ended(true);
    } else if (timed_) {
        rhythm_.plain_wait_ended(FeedRhythm::Clock::now() - wait_began_);
    }
}

void GatheringSocket::watch_readiness() {
    if (!socket_.is_open()) {
        // Nothing will wake the read: it looks again at once, and finds the socket closed.
        timer_.expires_at(FeedRhythm::Clock::time_point::min());
        return;
    }
    if (watching_) return;
    watching_ = true;
    socket_.async_wait(socket_type::wait_read, [self = std::weak_ptr<GatheringSocket*>(self_)](
                                                   const boost::system::error_code&) {
        auto held = self.lock();
        if (!held) return;
        GatheringSocket& s = **held;
        s.watching_ = false;
        s.timer_.cancel();
    });
}

void GatheringSocket::stop_gathering() {
    if (before_waiting_) before_waiting_();
    stopped_ = true;
    set_low_water(1);
    // A read that is gathering looks again now, and from then on any byte wakes it.
    timer_.cancel();
}

// A threshold that cannot be taken back to one byte could leave a read waiting on data that
// has already come: the socket is closed instead, which ends the read and the connection.
void GatheringSocket::set_low_water(int bytes) {
    if (bytes == low_water_ || !socket_.is_open()) return;
    if (::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0) {
        low_water_ = bytes;
    } else if (bytes == 1) {
        boost::system::error_code ignored;
        socket_.close(ignored);
    }
}

}  // namespace tickdeck
