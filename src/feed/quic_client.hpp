// The QUIC feed client.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "data/app.hpp"

namespace tickdeck {

// Authenticates with `api_key`, applies every length-prefixed message stream, keeps
// `connected` current and reconnects 5 s after every failure, forever. Never returns.
boost::asio::awaitable<void> quic_consumer_loop(std::string quic_url, std::string api_key, AppHandle app);

}  // namespace tickdeck
