// One QUIC client connection (RFC 9000, TLS 1.3 per RFC 9001) through ngtcp2 and GnuTLS,
// driven from a UDP socket and a timer by the coroutine that calls it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "feed_rhythm.hpp"
#include "quic_credit.hpp"
#include "quic_error.hpp"
#include "quic_stream.hpp"
#include "quic_url.hpp"
#include "trust_store.hpp"

namespace tickdeck {

// The connection ends after this long without a packet from the server; no keep-alive.
inline constexpr std::chrono::seconds quic_idle_timeout{30};

// All calls must come from one coroutine at a time (no two awaits overlap), running on a
// strand or a single-threaded io_context: the connection waits on its socket and its timer
// at once, and their completions must not run in parallel. It makes progress only while one
// of its awaitable calls is waiting. A call that fails throws QuicError. A failure of the
// connection as a whole is sticky: once it has failed, every call throws that failure.
class QuicConnection {
public:
    // Opens a UDP socket bound to the unspecified address of the target's family (port chosen
    // by the system) and connected to the target, and prepares a fresh client: a new TLS session
    // verifying the server against `roots` and the target's server name, ALPN "vantrel-scanner",
    // the idle time-out and the receive windows above. Throws std::runtime_error naming the step
    // that failed.
    QuicConnection(const boost::asio::any_io_executor& executor, const QuicTarget& target,
                   const TrustRoots& roots);
    // A connection still open is closed with application error 0 and an empty reason.
    ~QuicConnection();
    QuicConnection(const QuicConnection&) = delete;
    QuicConnection& operator=(const QuicConnection&) = delete;

    // Runs the handshake to its end, then checks that the server selected "vantrel-scanner".
    boost::asio::awaitable<void> handshake();

    // Opens a client bidirectional stream, waiting for the server's credit if need be.
    boost::asio::awaitable<std::int64_t> open_bidi_stream();

    // Sends `data` on the stream (without finishing it) and returns once every byte has gone
    // into a packet. One write per connection: the bytes stay with the connection until it
    // ends, as the library resends from them until they are acknowledged.
    boost::asio::awaitable<void> write_all(std::int64_t stream_id, std::string data);

    // Fills `out` from the stream; fails when the stream is reset, ends or closes first, brings
    // nothing for the stall limit while a later stream waits (it is then given up), or the
    // connection fails. The stream's window covers all of `out`; consumed bytes are given back to
    // both receive windows.
    boost::asio::awaitable<void> read_exact(std::int64_t stream_id, std::span<std::uint8_t> out);

    // The next unidirectional stream the server opened, in stream ID order: a stream's number is
    // its place in the feed, and a later one waits for every earlier one, but for no longer than
    // the stall limit (quic_streams.hpp): the next stream is given up when it has not shown up
    // by then while a later one has. Fails once the
    // connection was closed by either side, timed out or was lost, and every stream that had
    // shown up before has been taken.
    boost::asio::awaitable<std::int64_t> accept_uni_stream();

    // Done with a stream: stops it (STOP_SENDING, application error 0) unless it has ended,
    // and gives what was received and not read back to the connection window. A server
    // stream's credit goes back once the library has closed it too. Harmless for an unknown
    // or already released stream.
    void release_stream(std::int64_t stream_id);

    // Called whenever the connection has read every datagram that came and is about to wait for
    // more.
    void before_waiting(BeforeWaiting hook);

    // Sends what is pending (such as the last STOP_SENDING), then CONNECTION_CLOSE with the
    // application error code and reason. Nothing is sent when the connection is already over.
    void close(std::uint64_t app_error_code, std::string_view reason);

    // The local UDP endpoint, "address:port" (an IPv6 address in brackets).
    std::string local_endpoint() const;
    // How many streams the connection keeps state for; a stream released and over keeps none.
    std::size_t tracked_streams() const;
    // How many datagrams the connection has sent.
    std::uint64_t packets_sent() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The receiving side of one stream of a connection, for readers such as quic_read_line.
class QuicRecvStream : public QuicRecvSide {
public:
    QuicRecvStream(QuicConnection& connection, std::int64_t stream_id)
        : connection_(connection), id_(stream_id) {}
    boost::asio::awaitable<void> read_exact(std::span<std::uint8_t> out) override {
        return connection_.read_exact(id_, out);
    }

private:
    QuicConnection& connection_;
    std::int64_t id_;
};

}  // namespace tickdeck
