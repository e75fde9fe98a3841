// The WebSocket client on two worker threads against the simulator at a high rate, while
// this thread draws frames from the same state: built with ThreadSanitizer, any unguarded
// access between the feed and the screen is reported.
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "ws_client.hpp"
#include "frames_while_streaming.hpp"
#include "sim_process.hpp"

namespace tickdeck {
namespace {

TEST(WsClientThreads, FeedAndScreenShareTheStateSafely) {
    if (!testing::sim_available())
        GTEST_SKIP() << "feed simulator not built (set TICKDECK_SIM): " << testing::sim_path();

    // Fast updates, pings with payloads, and a close after a while, so that messages, control
    // frames and both flag changes all meet the drawing thread.
    testing::SimProcess sim({"-ws", "127.0.0.1:0", "-rate", "2000", "-batch", "5", "-symbols",
                             "2000", "-seed", "7", "-ping-every", "20ms", "-fault", "ping-payload",
                             "-close-after", "4000"});
    ASSERT_FALSE(sim.ws_addr.empty()) << "no WebSocket address in the ready line: " << sim.log();

    auto app = make_shared_app(50);
    boost::asio::io_context io;
    boost::asio::co_spawn(
        io, ws_consumer_loop("ws://" + sim.ws_addr + "/api/ws/scanner?api_key=k", app),
        boost::asio::detached);
    const auto seen = testing::draw_frames_while_streaming(io, *app, std::chrono::seconds(40));

    EXPECT_TRUE(seen.streaming) << "never connected with rows";
    EXPECT_TRUE(seen.dropped) << "the server's close never showed as disconnected";
    EXPECT_TRUE(seen.back) << "never reconnected after the close";
}

}  // namespace
}  // namespace tickdeck
