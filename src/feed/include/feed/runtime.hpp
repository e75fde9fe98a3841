// The asynchronous runtime: an io_context on worker threads that carries the one feed task.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "data/app.hpp"

namespace tickdeck {

struct FeedSettings {
    std::string protocol;  // exactly "quic" selects QUIC; anything else WebSocket
    std::string url;
    std::string quic_url;
    std::optional<std::string> api_key;
};

class Runtime {
public:
    // Starts the worker threads (one per core, at least two); each calls `on_thread_start`
    // first, when given.
    explicit Runtime(void (*on_thread_start)() = nullptr);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Spawns the one feed task, detached: the QUIC client when the protocol is exactly
    // "quic", otherwise the WebSocket client on the request URL built from url and key.
    void start_feed(const FeedSettings& settings, AppHandle app);

    // Cancels the feed task wherever it waits and stops the workers. Never waits on the
    // network: a resolver thread stuck in a lookup is left to the process exit.
    void shut_down();

private:
    struct Impl;
    Impl* impl_;  // deliberately not destroyed: see shut_down
};

}  // namespace tickdeck
