#include "shell/frame_schedule.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/message.hpp"
#include "tui/buffer.hpp"
#include "ui/frame.hpp"

namespace tickdeck {
namespace {

constexpr std::uint16_t w = 100;

// One message of each kind that changes the state, for the schedule's tests.
const std::string update =
    R"({"type":"update","symbols":[{"sym":"Z","last":3,"vol":3,"hod":3,"hodc":1,"dvol":3,"tc":3,"vpm":3}]})";
const std::string snapshot =
    R"({"type":"snapshot","symbols":[{"sym":"A","last":1,"vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1}]})";
const std::string after_hours =
    R"({"type":"afterhours","symbols":[{"sym":"Q","last":1,"prev":1,"chg":0,"vol":1,"dvol":1}]})";

// The loop composes a frame only when the schedule says so. Every change of the state or of
// the size makes a frame due; input that changes nothing does not, and a frame composed
// anyway would be identical to the one on screen.
TEST(FrameScheduleTest, DueExactlyWhenTheStateOrTheSizeChanged) {
    struct Step {
        const char* what;
        std::function<void(SharedApp&)> act;
        tui::Size size;
        bool due;
    };
    const tui::Size size{w, 14}, taller{w, 15};
    const std::vector<Step> steps = {
        {"first frame", [](SharedApp&) {}, size, true},
        {"nothing", [](SharedApp&) {}, size, false},
        {"update", [](SharedApp& s) { apply_ws_message(s, update); }, size, true},
        {"snapshot", [](SharedApp& s) { apply_ws_message(s, snapshot); }, size, true},
        {"after hours", [](SharedApp& s) { apply_ws_message(s, after_hours); }, size, true},
        {"connected", [](SharedApp& s) { set_connected(s, true); }, size, true},
        {"ping", [](SharedApp& s) { apply_ws_message(s, R"({"type":"ping"})"); }, size, false},
        {"bad text",
         [](SharedApp& s) { apply_ws_message(s, R"({"type":"update","symbols":[{"sym":1}]})"); },
         size, false},
        {"resize", [](SharedApp&) {}, taller, true},
        {"same size", [](SharedApp&) {}, taller, false},
    };
    SharedApp shared(50);
    FrameSchedule schedule;
    FrameScratch scratch;
    tui::Buffer on_screen;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act(shared);
        EXPECT_EQ(schedule.due(shared, step.size), step.due);
        tui::Buffer buf(tui::Rect{0, 0, step.size.columns, step.size.rows});
        const std::uint64_t generation = render_frame(buf, shared, scratch);
        if (!step.due) {
            EXPECT_EQ(buf.lines(), on_screen.lines());
        }
        on_screen = buf;
        schedule.drawn(generation, step.size);
        EXPECT_FALSE(schedule.due(shared, step.size));
    }
}

// A loop with nothing to draw sleeps until the state changes: each kind of change wakes it, once
// however many follow, and a loop that just drew (and waits its 100 ms) is never woken.
TEST(FrameScheduleTest, TheNextChangeWakesASleepingLoopOnce) {
    struct Step {
        const char* what;
        std::function<void(SharedApp&)> act;
        bool wakes;
    };
    const std::vector<Step> steps = {
        {"update", [](SharedApp& s) { apply_ws_message(s, update); }, true},
        {"snapshot", [](SharedApp& s) { apply_ws_message(s, snapshot); }, true},
        {"after hours", [](SharedApp& s) { apply_ws_message(s, after_hours); }, true},
        {"connected", [](SharedApp& s) { set_connected(s, true); }, true},
        {"connected again", [](SharedApp& s) { set_connected(s, true); }, false},
        {"disconnected", [](SharedApp& s) { set_connected(s, false); }, true},
        {"a key", [](SharedApp& s) { change_app(s, [](App& app) { app.tab = 3; }); }, true},
        {"ping", [](SharedApp& s) { apply_ws_message(s, R"({"type":"ping"})"); }, false},
        {"bad text",
         [](SharedApp& s) { apply_ws_message(s, R"({"type":"update","symbols":[{"sym":1}]})"); },
         false},
    };
    int wakes = 0;
    SharedApp shared(50, [&] { ++wakes; });
    FrameSchedule schedule;
    const tui::Size size{w, 14};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Drawn: the loop waits its 100 ms, awake, and a change wakes no one.
        ASSERT_TRUE(schedule.due(shared, size));
        schedule.drawn(shared.generation, size);
        change_app(shared, [](App& app) { ++app.scroll_offset; });
        EXPECT_EQ(wakes, 0);
        // The next pass draws that change; the one after has nothing to draw and sleeps.
        ASSERT_TRUE(schedule.due(shared, size));
        schedule.drawn(shared.generation, size);
        ASSERT_FALSE(schedule.due(shared, size));
        step.act(shared);
        step.act(shared);
        EXPECT_EQ(wakes, step.wakes ? 1 : 0);
        EXPECT_EQ(schedule.due(shared, size), step.wakes);
        wakes = 0;
        shared.generation++;  // the next step starts with a frame to draw
    }
}

}  // namespace
}  // namespace tickdeck
