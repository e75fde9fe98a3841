// The WebSocket client on two worker threads against the simulator at a high rate, while
// this thread draws frames from the same state: built with ThreadSanitizer, any unguarded
// access between the feed and the screen is reported.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "ws_client.hpp"
#include "tui/buffer.hpp"
#include "ui/frame.hpp"

extern char** environ;

namespace tickdeck {
namespace {

std::string sim_path() {
    if (const char* env = std::getenv("TICKDECK_SIM"); env != nullptr && *env != '\0') return env;
#ifdef TICKDECK_SIM_PATH
    return TICKDECK_SIM_PATH;
#else
    return {};
#endif
}

// The simulator as a child process; its stderr is discarded, its "ready" line read.
class SimProcess {
public:
    SimProcess(const std::string& path, const std::vector<std::string>& flags) {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{path};
        args.insert(args.end(), flags.begin(), flags.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        out_ = pipe_fds[0];
    }

    ~SimProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    // The "ready ws=HOST:PORT quic=..." line, waited for up to `limit`; empty when none came.
    std::string ready_line(std::chrono::seconds limit) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return {};
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

std::string field(const std::string& line, const std::string& key) {
    const auto at = line.find(key + "=");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 1;
    return line.substr(start, line.find(' ', start) - start);
}

struct Seen {
    bool connected = false;
    std::size_t rows = 0;
    std::size_t listed = 0;
};

TEST(WsClientThreads, FeedAndScreenShareTheStateSafely) {
    const std::string path = sim_path();
    if (path.empty() || ::access(path.c_str(), X_OK) != 0)
        GTEST_SKIP() << "feed simulator not built (set TICKDECK_SIM): " << path;

    // Fast updates, pings with payloads, and a close after a while, so that messages, control
    // frames and both flag changes all meet the drawing thread.
    SimProcess sim(path, {"-ws", "127.0.0.1:0", "-rate", "2000", "-batch", "5", "-symbols", "2000",
                          "-seed", "7", "-ping-every", "20ms", "-fault", "ping-payload", "-close-after", "4000"});
    const std::string ready = sim.ready_line(std::chrono::seconds(30));
    const std::string ws = field(ready, "ws");
    ASSERT_FALSE(ws.empty()) << "no ready line from the simulator: " << ready;

    auto app = make_shared_app(50);
    boost::asio::io_context io;
    boost::asio::co_spawn(io, ws_consumer_loop("ws://" + ws + "/api/ws/scanner?api_key=k", app),
                          boost::asio::detached);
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
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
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
}

}  // namespace
}  // namespace tickdeck
