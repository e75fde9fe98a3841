// The QUIC client on two worker threads against the simulator at a high rate, while this
// thread draws frames from the same state: built with ThreadSanitizer, any unguarded access
// between the feed and the screen, or inside the client's own driving, is reported.
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "quic_client.hpp"
#include "quic_sim_support.hpp"
#include "tui/buffer.hpp"
#include "ui/frame.hpp"

namespace tickdeck {
namespace {

struct Seen {
    bool connected = false;
    std::size_t rows = 0;
    std::size_t listed = 0;
};

TEST(QuicClientThreads, FeedAndScreenShareTheStateSafely) {
    if (!testing::sim_available()) GTEST_SKIP() << "the simulator is not built: " << testing::sim_path();
    testing::TempDir certs;
    testing::make_certs(certs.path());
    std::filesystem::create_directory(certs.path() / "no-roots");
    ::setenv("SSL_CERT_FILE", (certs.path() / "ca.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", (certs.path() / "no-roots").c_str(), 1);

    // Fast updates (each message its own stream), pings, a reset stream, and a close after a
    // while, so that messages, stream faults and both flag changes all meet the drawing thread.
    testing::SimProcess sim({"-ws", "", "-quic", "127.0.0.1:0", "-cert", (certs.path() / "server.pem").string(),
                             "-key", (certs.path() / "server-key.pem").string(), "-rate", "2000", "-batch", "5",
                             "-symbols", "2000", "-seed", "7", "-ping-every", "20ms", "-quic-fault", "reset",
                             "-close-after", "4000"});

    auto app = make_shared_app(50);
    boost::asio::io_context io;
    boost::asio::co_spawn(io, quic_consumer_loop("quic://" + sim.quic_addr, "k", app), boost::asio::detached);
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i) workers.emplace_back([&io] { io.run(); });

    tui::Buffer frame(tui::Rect{0, 0, 120, 40});
    auto observe = [&] {
        draw_frame(frame, *app);
        std::lock_guard lock(app->mutex);
        return Seen{app->app.connected, app->app.rows.size(), app->app.get_rows().size()};
    };
    // Draws frames as the UI loop would until `done` holds; false after a generous limit.
    auto draw_until = [&](const std::function<bool(const Seen&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done(observe())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };

    const bool streaming = draw_until([](const Seen& s) { return s.connected && s.rows > 0 && s.listed > 0; });
    const bool dropped = streaming && draw_until([](const Seen& s) { return !s.connected; });
    const bool back = dropped && draw_until([](const Seen& s) { return s.connected; });

    io.stop();
    for (auto& t : workers) t.join();

    EXPECT_TRUE(streaming) << "never connected with rows";
    EXPECT_TRUE(dropped) << "the server's close never showed as disconnected";
    EXPECT_TRUE(back) << "never reconnected after the close";
    EXPECT_TRUE(sim.wait_log("quic close sent code=0x0 reason=\"server closing\" after 4000 messages")) << sim.log();
}

}  // namespace
}  // namespace tickdeck
