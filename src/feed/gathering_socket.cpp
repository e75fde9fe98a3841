#include "gathering_socket.hpp"

#include <sys/socket.h>

namespace tickdeck {

GatheringSocket::GatheringSocket(socket_type&& socket) : socket_(std::move(socket)), timer_(socket_.get_executor()) {
    socket_.non_blocking(true);
}

GatheringSocket::~GatheringSocket() = default;

void GatheringSocket::begin_wait() {
    gathering_ = rhythm_.steady() && !stopped_;
    if (!gathering_) {
        set_low_water(1);
        wait_began_ = FeedRhythm::Clock::now();
        return;
    }
    found_nothing_ = false;
    set_low_water(gather_bytes);
    timer_.expires_after(gather_time);
    timer_.async_wait([self = std::weak_ptr<GatheringSocket*>(self_), generation = ++generation_](
                          const boost::system::error_code& ec) {
        if (ec) return;
        auto held = self.lock();
        if (!held) return;
        GatheringSocket& s = **held;
        if (generation != s.generation_) return;
        // The read still waiting takes what has gathered, or goes on waiting for one byte.
        boost::system::error_code failed;
        s.found_nothing_ = s.socket_.available(failed) == 0;
        s.set_low_water(1);
    });
}

void GatheringSocket::waited(const boost::system::error_code& ec) {
    if (!gathering_) {
        if (!ec) rhythm_.plain_wait_ended(FeedRhythm::Clock::now() - wait_began_);
        return;
    }
    // The gathering's timer, if it has not fired, is no longer needed.
    ++generation_;
    timer_.cancel();
    if (!ec) rhythm_.gathering_ended(!found_nothing_);
}

void GatheringSocket::stop_gathering() {
    stopped_ = true;
    ++generation_;
    timer_.cancel();
    set_low_water(1);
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
