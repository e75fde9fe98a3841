// Starts the one feed task on the runtime, chosen by the protocol option.
#pragma once

#include <optional>
#include <string>

#include "data/app.hpp"

namespace boost::asio { class io_context; }

namespace tickdeck {

struct FeedSettings {
    std::string protocol;  // exactly "quic" selects QUIC; anything else WebSocket
    std::string url;
    std::string quic_url;
    std::optional<std::string> api_key;
};

// Spawns the feed coroutine detached on `io`: the QUIC client when the protocol is exactly
// "quic", the WebSocket client with the request URL otherwise.
void start_feed_task(boost::asio::io_context& io, const FeedSettings& settings, AppHandle app);

}  // namespace tickdeck
