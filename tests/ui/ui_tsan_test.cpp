// The loop sleeps while nothing changes and the feed wakes it, as the program does. Meant for a
// ThreadSanitizer build.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "data/message.hpp"
#include "shell/frame_schedule.hpp"
#include "ui/frame.hpp"

namespace tickdeck {
namespace {

// Stands in for the input wait: blocks until woken, with no time-out, so a lost wake hangs the
// test (and the test run's time-out reports it) instead of passing late.
class Sleeper {
public:
    void wake() {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        cv_.notify_one();
    }
    void sleep() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return woken_; });
        woken_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
};

TEST(LoopThreads, NoChangeIsLeftUnshownWhileTheLoopSleeps) {
    constexpr int messages = 20000;
    Sleeper sleeper;
    auto shared = make_shared_app(50, [&sleeper] { sleeper.wake(); });
    std::atomic<bool> fed{false};
    std::thread feed([&] {
        MessageDecoder decoder;
        for (int m = 0; m < messages; ++m) {
            const std::string sym = "S" + std::to_string(m % 300);
            apply_ws_message(*shared, decoder,
                             "{\"type\":\"update\",\"symbols\":[{\"sym\":\"" + sym +
                                 "\",\"last\":1,\"vol\":" + std::to_string(m) +
                                 ",\"hod\":1,\"hodc\":0,\"dvol\":1,\"tc\":1,\"vpm\":1}]}");
            if (m % 97 == 0) std::this_thread::yield();
            if (m % 1000 == 0) set_connected(*shared, m % 2000 == 0);
        }
        fed = true;
    });
    // The loop: draw when due, else sleep until a change wakes it, until the last change is drawn.
    FrameSchedule schedule;
    FrameScratch scratch;
    const tui::Size size{100, 30};
    std::uint64_t shown = 0, frames = 0, sleeps = 0;
    for (;;) {
        if (schedule.due(*shared, size)) {
            tui::Buffer frame(tui::Rect{0, 0, size.columns, size.rows});
            shown = render_frame(frame, *shared, scratch);
            schedule.drawn(shown, size);
            ++frames;
            continue;
        }
        if (fed) {
            std::lock_guard lock(shared->mutex);
            if (shared->generation == shown) break;
        }
        ++sleeps;
        sleeper.sleep();
    }
    feed.join();
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shown, shared->generation);
    EXPECT_GT(frames, 1u);
    EXPECT_GT(sleeps, 0u);
}

}  // namespace
}  // namespace tickdeck
