// The WebSocket feed client.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "data/app.hpp"

namespace tickdeck {

// Keeps one connection to `request_url`, applies every message, keeps `connected` current
// and reconnects 5 s after every end, forever. Never returns.
boost::asio::awaitable<void> ws_consumer_loop(std::string request_url, AppHandle app);

}  // namespace tickdeck
