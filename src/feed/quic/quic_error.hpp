// The failure of a step of the QUIC client.
#pragma once

#include <stdexcept>

namespace tickdeck {

// Thrown by a step of a QUIC connection attempt that failed, with what went wrong. A failure
// ends the attempt as it does on the WebSocket: by an exception that the reconnect loop takes.
// The text is for the program's own use: it is never shown, printed or logged.
class QuicError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tickdeck
