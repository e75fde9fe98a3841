// The QUIC client on two worker threads against the simulator at a high rate, while this
// thread draws frames from the same state: built with ThreadSanitizer, any unguarded access
// between the feed and the screen, or inside the client's own driving, is reported.
#include <chrono>
#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "quic_client.hpp"
#include "frames_while_streaming.hpp"
#include "sim_process.hpp"

namespace tickdeck {
namespace {

TEST(QuicClientThreads, FeedAndScreenShareTheStateSafely) {
    if (!testing::sim_available())
        GTEST_SKIP() << "the simulator is not built: " << testing::sim_path();
    testing::TempDir certs;
    testing::make_certs(certs.path());
    std::filesystem::create_directory(certs.path() / "no-roots");
    ::setenv("SSL_CERT_FILE", (certs.path() / "ca.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", (certs.path() / "no-roots").c_str(), 1);

    // Fast updates (each message its own stream), pings, a reset stream, and a close after a
    // while, so that messages, stream faults and both flag changes all meet the drawing thread.
    testing::SimProcess sim({"-ws",          "",
                             "-quic",        "127.0.0.1:0",
                             "-cert",        (certs.path() / "server.pem").string(),
                             "-key",         (certs.path() / "server-key.pem").string(),
                             "-rate",        "2000",
                             "-batch",       "5",
                             "-symbols",     "2000",
                             "-seed",        "7",
                             "-ping-every",  "20ms",
                             "-quic-fault",  "reset",
                             "-close-after", "4000"});

    auto app = make_shared_app(50);
    boost::asio::io_context io;
    boost::asio::co_spawn(io, quic_consumer_loop("quic://" + sim.quic_addr, "k", app),
                          boost::asio::detached);
    const auto seen = testing::draw_frames_while_streaming(io, *app, std::chrono::seconds(60));

    EXPECT_TRUE(seen.streaming) << "never connected with rows";
    EXPECT_TRUE(seen.dropped) << "the server's close never showed as disconnected";
    EXPECT_TRUE(seen.back) << "never reconnected after the close";
    EXPECT_TRUE(
        sim.wait_log("quic close sent code=0x0 reason=\"server closing\" after 4000 messages"))
        << sim.log();
}

}  // namespace
}  // namespace tickdeck
