// The receiving side of one QUIC stream, as the readers of the QUIC client see it.
#pragma once

#include <cstdint>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "quic_error.hpp"

namespace tickdeck {

class QuicRecvSide {
public:
    virtual ~QuicRecvSide() = default;
    // Fills `out` completely, or throws QuicError when the stream is reset or ends first, or
    // the connection goes away; the bytes read before a failure are lost.
    virtual boost::asio::awaitable<void> read_exact(std::span<std::uint8_t> out) = 0;
};

}  // namespace tickdeck
