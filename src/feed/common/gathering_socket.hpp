// The TCP socket under a feed's WebSocket. While the feed is steady, a read that finds the
// socket empty lets messages gather instead of waking for each one: the kernel is asked
// (SO_RCVLOWAT) to wake the reader only once `gather_bytes` are waiting, and the read sleeps on
// a timer until `gather_time` has passed, then takes what came. The threshold stays while the
// feed stays steady, and the wait for it stays armed from one gathering to the next, so a
// gathering costs the timer and the reads alone. A feed that has gone quiet is waited for as on
// a plain socket, with no timer.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/append.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "feed_rhythm.hpp"

namespace tickdeck {

// A burst this large is read at once, without waiting for the timer.
inline constexpr int gather_bytes = 16 * 1024;

class GatheringSocket {
public:
    using socket_type = boost::asio::ip::tcp::socket;
    using executor_type = socket_type::executor_type;
    using lowest_layer_type = socket_type::lowest_layer_type;

    explicit GatheringSocket(socket_type&& socket);
    ~GatheringSocket();
    GatheringSocket(const GatheringSocket&) = delete;
    GatheringSocket& operator=(const GatheringSocket&) = delete;

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    socket_type& next_layer() noexcept { return socket_; }
    lowest_layer_type& lowest_layer() noexcept { return socket_.lowest_layer(); }
    const lowest_layer_type& lowest_layer() const noexcept { return socket_.lowest_layer(); }

    // Reads what the socket holds at once; when it holds nothing, waits (gathering, if the
    // feed has been steady) for more. The kernel is read in pieces of up to `read_ahead`
    // bytes, whatever the caller asks for: Beast asks for 1.5 KiB at a time, and each read from
    // the kernel is a system call, often with an acknowledgement sent back.
    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            ReadOp<MutableBuffers>{*this, buffers}, token, socket_);
    }

    // A write to a connection that the server has reset or ended fails. Beast would fail the
    // read that made it (the answer to a ping, the echo of a close frame) and lose what the
    // socket, the TLS layer and its own buffer still hold. So such a write is taken as done, and
    // the reads take all that came before they end with its failure.
    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            WriteOp<ConstBuffers>{*this, buffers}, token, socket_);
    }

    // The closing handshake begins: it reads the socket directly, and waits on the network for
    // the server to end the connection. What the reads so far brought is stored first (the
    // `before_waiting` hook), and from here on waits are plain.
    void stop_gathering();

    // Called by every read that finds nothing read ahead and nothing in the socket, before it
    // waits.
    void before_waiting(BeforeWaiting hook) { before_waiting_ = std::move(hook); }

private:
    template <class Buffers>
    struct WriteOp {
        GatheringSocket& s;
        Buffers buffers;
        bool started = false;

        template <class Self>
        void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
            if (!started) {
                started = true;
                if (!s.peer_gone_) {
                    s.socket_.async_write_some(buffers, std::move(self));
                    return;
                }
                n = boost::asio::buffer_size(buffers);
                boost::asio::post(boost::asio::append(std::move(self), ec, n));
                return;
            }
            if (peer_gone(ec)) {
                s.peer_gone_ = ec;
                ec = {};
                n = boost::asio::buffer_size(buffers);
            }
            self.complete(ec, n);
        }
    };

    template <class Buffers>
    struct ReadOp {
        GatheringSocket& s;
        Buffers buffers;
        enum class Step { Start, Read, Waited } step = Step::Start;

        template <class Self>
        void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
            switch (step) {
                case Step::Start:
                    // A read of no bytes completes at once, as on a plain socket. The TLS layer
                    // asks for one when the record it needed was already buffered, only to
                    // complete asynchronously: waiting here would hold that record back until
                    // some later byte came.
                    if (boost::asio::buffer_size(buffers) == 0) {
                        step = Step::Read;
                        boost::asio::post(boost::asio::append(std::move(self), ec, n));
                        return;
                    }
                    // A socket that the last read left empty is not asked again before waiting:
                    // what came since is read when the wait ends, at once on a plain wait. Once
                    // the server is gone nothing more can come: the read ends when all is read.
                    if (s.peer_gone_) s.drained_ = false;
                    if (s.ahead_begin_ == s.ahead_end_ && (s.drained_ || s.fill(ec))) {
                        if (s.peer_gone_) {
                            step = Step::Read;
                            boost::asio::post(
                                boost::asio::append(std::move(self), s.peer_gone_, n));
                            return;
                        }
                        if (s.before_waiting_) s.before_waiting_();
                        s.begin_wait();
                        step = Step::Waited;
                        s.timer_.async_wait(std::move(self));
                        return;
                    }
                    n = ec ? 0 : s.take(buffers);
                    // Completes as an asynchronous operation must: never inside its call.
                    step = Step::Read;
                    boost::asio::post(boost::asio::append(std::move(self), ec, n));
                    return;
                case Step::Read:
                    break;
                case Step::Waited: {
                    // The timer ended the wait: the gathering's time is up (no error), or the
                    // socket became readable (or was closed) and cancelled it. Either way, read.
                    const bool time_up = !ec;
                    if (s.fill(ec)) {
                        s.waited_for_nothing(time_up);
                        s.timer_.async_wait(std::move(self));
                        return;
                    }
                    s.waited(ec);
                    n = ec ? 0 : s.take(buffers);
                    break;
                }
            }
            self.complete(ec, n);
        }
    };

    // The whole read-ahead space, to be filled from its start (it holds nothing).
    boost::asio::mutable_buffer ahead_space() {
        ahead_begin_ = ahead_end_ = 0;
        return boost::asio::buffer(ahead_.get(), read_ahead);
    }
    template <class Buffers>
    std::size_t take(const Buffers& buffers) {
        const auto held =
            boost::asio::buffer(ahead_.get() + ahead_begin_, ahead_end_ - ahead_begin_);
        const std::size_t n = boost::asio::buffer_copy(buffers, held);
        ahead_begin_ += n;
        return n;
    }

    // Reads what the socket holds into the read-ahead space (it holds nothing). True when the
    // socket held nothing either, and the read must wait.
    bool fill(boost::system::error_code& ec) {
        const std::size_t n = socket_.read_some(ahead_space(), ec);  // the socket is non-blocking
        if (ec == boost::asio::error::would_block) return true;
        if (!ec) ahead_end_ = n;
        // Less than the space asked for: the socket held no more.
        drained_ = !ec && n < read_ahead;
        return false;
    }
    // Sets the threshold and the timer for the wait of a read that found nothing, and makes
    // sure the socket's readiness ends it.
    void begin_wait();
    // A wait ended, by its time (`time_up`) or early, and the socket held nothing: it goes on.
    void waited_for_nothing(bool time_up);
    // The wait goes on until any byte comes, with no timer; `timed`: its length tells the rhythm.
    void wait_plainly(bool timed);
    // A wait ended with data, or with the socket failed.
    void waited(const boost::system::error_code& ec);
    // Arms the wait for the socket's readiness, unless it is armed: when the socket holds as much
    // as the threshold asks, or is closed, it cancels the timer the read sleeps on.
    void watch_readiness();
    void set_low_water(int bytes);
    // Whether a write's failure says the server has reset or ended the connection.
    static bool peer_gone(const boost::system::error_code& ec) {
        return ec == boost::asio::error::connection_reset ||
               ec == boost::asio::error::broken_pipe ||
               ec == boost::asio::error::connection_aborted || ec == boost::asio::error::timed_out;
    }

    static constexpr std::size_t read_ahead = 64 * 1024;

    socket_type socket_;
    boost::asio::steady_timer timer_;  // the wait of a read that found nothing
    std::unique_ptr<char[]> ahead_{new char[read_ahead]};
    std::size_t ahead_begin_ = 0, ahead_end_ = 0;  // what was read and not yet taken
    bool drained_ = false;  // the last read from the kernel left the socket empty
    int low_water_ = 1;
    FeedRhythm rhythm_;
    bool gathering_ = false;  // the current wait is a gathering
    bool watching_ = false;   // the wait for readiness is armed
    bool timed_ = false;      // the current plain wait tells the rhythm how long it took
    FeedRhythm::Clock::time_point wait_began_{};  // of a plain wait
    bool stopped_ = false;
    boost::system::error_code peer_gone_;  // a write found the server gone
    BeforeWaiting before_waiting_;
    // The readiness handler may run after this object is gone: it holds only a weak reference.
    std::shared_ptr<GatheringSocket*> self_ = std::make_shared<GatheringSocket*>(this);
};

// The closing handshake's end of the connection, as for a plain socket.
template <class Handler>
void async_teardown(boost::beast::role_type role, GatheringSocket& socket, Handler&& handler) {
    socket.stop_gathering();
    boost::beast::websocket::async_teardown(role, socket.next_layer(),
                                            std::forward<Handler>(handler));
}

}  // namespace tickdeck
