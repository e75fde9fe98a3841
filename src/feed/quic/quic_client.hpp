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
boost::asio::awaitable<void> quic_consumer_loop(std::string quic_url, std::string api_key, AppHandle app);

// One attempt: resolve, handshake, authenticate, then apply one message stream at a time
// until the connection ends. `connected` turns true only once the reply holds the success
// marker. Returns only with the error that ended the attempt (never shown anywhere).
boost::asio::awaitable<QuicError> quic_connect_and_consume(const std::string& quic_url, const std::string& api_key,
                                                           AppHandle app);

// One line read a byte at a time: the bytes before the first line feed (a carriage return
// stays), at most 4096 of them ("Response too large"), valid UTF-8. A failed read, or the
// stream ending first, gives "read_line failed: {reason}".
boost::asio::awaitable<QuicResult<std::string>> quic_read_line(QuicRecvSide& stream);

}  // namespace tickdeck
