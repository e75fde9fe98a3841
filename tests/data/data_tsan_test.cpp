// The feed applies messages while the loop reads the state under the lock, as the program does.
// Meant for a ThreadSanitizer build.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "data/message.hpp"
#include "data/tabs.hpp"

namespace tickdeck {
namespace {

std::string row(const std::string& sym, int vol) {
    return "{\"sym\":\"" + sym + "\",\"name\":\"" + sym +
           " Corp\",\"last\":2,\"chg\":1,\"vol\":" + std::to_string(vol) +
           ",\"hod\":3,\"hodc\":1,\"dvol\":4,\"tc\":5,\"vpm\":6}";
}

// A snapshot of `rows` symbols, every row with volume `vol`.
std::string snapshot(int rows, int vol) {
    std::string text = "{\"type\":\"snapshot\",\"symbols\":[";
    for (int i = 0; i < rows; ++i) text += (i ? "," : "") + row("S" + std::to_string(i), vol);
    return text + "]}";
}

TEST(DataThreads, TheLoopSeesWholeMessages) {
    constexpr int rows = 200;
    constexpr int messages = 300;
    const std::string texts[] = {snapshot(rows, 0), snapshot(rows, 1)};
    auto shared = make_shared_app(50);
    std::atomic<bool> done{false};
    // The feed's decoder: snapshots decode into the rows the one before replaced.
    MessageDecoder decoder;
    std::thread feed([&] {
        for (int m = 0; m < messages; ++m) {
            apply_ws_message(*shared, decoder, texts[m % 2]);
            apply_ws_message(
                *shared, decoder,
                "{\"type\":\"update\",\"symbols\":[" + row("NEW" + std::to_string(m), 7) + "]}");
            apply_ws_message(
                *shared,
                "{\"type\":\"afterhours\",\"symbols\":[{\"sym\":\"A\",\"last\":1,\"prev\":1,"
                "\"chg\":0,\"vol\":1,\"dvol\":1}]}");
        }
        done = true;
    });
    int looks = 0;
    std::vector<const SymbolRow*> listed;
    RowsScratch scratch;
    while (!done || looks == 0) {
        std::lock_guard lock(shared->mutex);
        App& app = shared->app;
        ++looks;
        app.tab = static_cast<std::size_t>(looks) % (after_hours_tab + 1);
        if (app.tab == after_hours_tab) {
            ASSERT_EQ(app.total_rows(), after_hours_rows(app).size());
        } else {
            app.get_rows(listed, scratch);
            ASSERT_EQ(app.total_rows(), listed.size());
        }
        if (app.rows.empty()) continue;
        // A snapshot is all there or not at all; an update adds at most one row after it.
        std::size_t snapshot_rows = 0;
        std::int64_t vol = -1;
        for (const SymbolRow& r : app.rows) {
            if (r.vol == 7) continue;
            ++snapshot_rows;
            if (vol < 0) vol = r.vol;
            ASSERT_EQ(r.vol, vol);
        }
        ASSERT_EQ(snapshot_rows, std::size_t{rows});
        ASSERT_LE(app.rows.size(), std::size_t{rows + 1});
    }
    feed.join();
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->app.rows.size(), std::size_t{rows + 1});
    EXPECT_EQ(shared->app.rows.at("S0").vol, (messages - 1) % 2);
}

// The feed task may resume on another worker at every suspension: its decoder goes with it.
TEST(DataThreads, ADecoderMovesBetweenThreads) {
    auto shared = make_shared_app(50);
    MessageDecoder decoder;
    apply_ws_message(*shared, decoder, snapshot(100, 1));
    for (int round = 0; round < 4; ++round) {
        std::thread([&] {
            apply_ws_message(*shared, decoder, snapshot(100 + round, round));
        }).join();
        std::lock_guard lock(shared->mutex);
        ASSERT_EQ(shared->app.rows.size(), std::size_t(100 + round));
        EXPECT_EQ(shared->app.rows.at("S0").vol, round);
    }
}

}  // namespace
}  // namespace tickdeck
