// Frames drawn from the shared state while a feed client streams into it on worker threads,
// as the UI loop draws them: the threads tests build on it, so that under ThreadSanitizer any
// unguarded access between the feed and the screen is reported.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "data/app.hpp"
#include "data/tabs.hpp"
#include "tui/buffer.hpp"
#include "ui/frame.hpp"

namespace tickdeck::testing {

// Which stages of a stream the drawing thread saw: rows listed while connected, the server's
// close shown as disconnected, and connected again after it.
struct StreamStages {
    bool streaming = false;
    bool dropped = false;
    bool back = false;
};

// Runs `io`, with the client's loop already spawned on it, on two worker threads while this
// thread draws 120x40 frames from `shared` until it has seen each stage in turn, waiting up to
// `limit` for each; a stage not seen ends the drawing. The workers are stopped and joined
// before it returns.
inline StreamStages draw_frames_while_streaming(boost::asio::io_context& io, SharedApp& shared,
                                                std::chrono::seconds limit) {
    struct Seen {
        bool connected = false;
        std::size_t rows = 0;
        std::size_t listed = 0;
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i) workers.emplace_back([&io] { io.run(); });

    tui::Buffer frame(tui::Rect{0, 0, 120, 40});
    FrameScratch scratch;
    std::vector<const SymbolRow*> listed;
    RowsScratch ranking;
    auto observe = [&] {
        render_frame(frame, shared, scratch);
        std::lock_guard lock(shared.mutex);
        shared.app.get_rows(listed, ranking);
        return Seen{shared.app.connected, shared.app.rows.size(), listed.size()};
    };
    auto draw_until = [&](const std::function<bool(const Seen&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done(observe())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };

    StreamStages stages;
    stages.streaming =
        draw_until([](const Seen& s) { return s.connected && s.rows > 0 && s.listed > 0; });
    stages.dropped = stages.streaming && draw_until([](const Seen& s) { return !s.connected; });
    stages.back = stages.dropped && draw_until([](const Seen& s) { return s.connected; });

    io.stop();
    for (auto& t : workers) t.join();
    return stages;
}

}  // namespace tickdeck::testing
