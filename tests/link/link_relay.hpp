// Relays that put a loopback server at a distance, as a real link would: UdpRelay holds, jitters
// and drops datagrams (for the QUIC client), TcpRelay holds the bytes of each connection (for the
// WebSocket client). Each forwards on a thread of its own until it is destroyed or its lifetime
// ends, and only between loopback addresses.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace tickdeck::testing {

// How long a relay forwards before it stops by itself, so that a test that hangs leaves no link
// working behind it.
inline constexpr std::chrono::milliseconds default_relay_lifetime = std::chrono::seconds(120);

// What a datagram meets on the link, in each direction.
struct LinkShape {
    // Every datagram is held this long on its way.
    std::chrono::microseconds delay{0};
    // And a further 0 to `jitter`, drawn for each datagram: datagrams close together may swap.
    std::chrono::microseconds jitter{0};
    // The share of datagrams lost, 0.0 to 0.5, drawn for each datagram.
    double drop_share = 0.0;
    // Seeds every draw; each direction draws from its own sequence, so the same traffic meets
    // the same losses and delays again.
    std::uint64_t seed = 1;
    // After this long the relay forwards nothing more.
    std::chrono::milliseconds lifetime = default_relay_lifetime;
};

// What a relay did with the datagrams of one direction.
struct RelayCounts {
    std::uint64_t forwarded = 0;
    // Lost to the link's drop share, to a full queue, to a failed send, sent by the server before
    // any client was heard from, or still queued when the lifetime ended.
    std::uint64_t dropped = 0;
};

// Forwards UDP datagrams between a client and `server`. The client sends to endpoint(); the
// relay answers the address it last heard a client from. Throws std::invalid_argument for a
// server off loopback (127.0.0.0/8, ::1) or a shape out of range, std::system_error when a
// socket cannot be had.
class UdpRelay {
public:
    // Datagrams held at once, both directions together; beyond either bound they are dropped.
    static constexpr std::size_t max_queued = 100'000;
    static constexpr std::size_t max_queued_bytes = std::size_t{64} << 20;

    UdpRelay(const boost::asio::ip::udp::endpoint& server, const LinkShape& shape);
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    // Where the client sends: the loopback address of the server's family and this port.
    std::uint16_t port() const;
    boost::asio::ip::udp::endpoint endpoint() const;
    // "127.0.0.1:PORT" or "[::1]:PORT".
    std::string endpoint_text() const;

    RelayCounts to_server() const;
    RelayCounts to_client() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Relays TCP connections to `server`: each connection accepted on endpoint() gets one of its own
// to the server, and what either side sends reaches the other `delay` after the relay read it,
// in order and whole, the end of its stream included. Throws as UdpRelay does.
class TcpRelay {
public:
    // Bytes held for one direction of a connection; beyond it the relay reads no more from that
    // side until some are delivered.
    static constexpr std::size_t max_held_bytes = std::size_t{16} << 20;

    TcpRelay(const boost::asio::ip::tcp::endpoint& server, std::chrono::microseconds delay,
             std::chrono::milliseconds lifetime = default_relay_lifetime);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    std::uint16_t port() const;
    boost::asio::ip::tcp::endpoint endpoint() const;
    std::string endpoint_text() const;

    // Connections accepted, and bytes delivered each way over all of them.
    std::uint64_t connections() const;
    std::uint64_t bytes_to_server() const;
    std::uint64_t bytes_to_client() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tickdeck::testing
