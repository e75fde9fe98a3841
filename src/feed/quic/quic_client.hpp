// The QUIC feed client.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "data/app.hpp"
#include "quic_error.hpp"
#include "quic_stream.hpp"

namespace tickdeck {

// Authenticates with `api_key`, applies every length-prefixed message stream, keeps
// `connected` current and reconnects 5 s after every end, forever. Never returns.
boost::asio::awaitable<void> quic_consumer_loop(std::string quic_url, std::string api_key,
                                                AppHandle app);

// One attempt: resolve, handshake, authenticate, then apply one message stream at a time
// until the connection ends. `connected` turns true only once the reply holds the success
// marker. Ends only by throwing the QuicError that ended the attempt (never shown anywhere).
boost::asio::awaitable<void> quic_connect_and_consume(const std::string& quic_url,
                                                      const std::string& api_key, AppHandle app);

// One message stream into `payload`: a 4-byte big-endian length N, then N bytes. False, after
// the 4 bytes alone, when N is over 2,000,000 (checked before anything is allocated). Throws
// QuicError when the stream cannot give them (reset, ended early, or the connection is over).
// `payload` is kept from one message to the next, so a steady feed allocates nothing for it; the
// room a large message grew is given back before a small one.
boost::asio::awaitable<bool> quic_read_message(QuicRecvSide& stream, std::string& payload);

// One line read a byte at a time: the bytes before the first line feed (a carriage return
// stays), at most 4096 of them ("Response too large"), valid UTF-8. A failed read, or the
// stream ending first, throws "read_line failed: {reason}".
boost::asio::awaitable<std::string> quic_read_line(QuicRecvSide& stream);

}  // namespace tickdeck
