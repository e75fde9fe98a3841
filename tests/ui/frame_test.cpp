#include "ui/frame.hpp"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "data/message.hpp"
#include "render_helpers.hpp"
#include "ui/palette.hpp"

namespace tickdeck {
namespace {

using namespace tickdeck::testing;

constexpr std::uint16_t W = 100;

tui::Buffer frame(SharedApp& shared, std::uint16_t width, std::uint16_t height) {
    tui::Buffer buf = blank(width, height);
    draw_frame(buf, shared);
    return buf;
}

TEST(FrameTest, EmptyStart) {
    SharedApp shared(50);
    const tui::Buffer buf = frame(shared, W, 14);
    expect_rows(buf, 0,
                {
                    top_border(TITLE, W),
                    boxed("\u25cf Disconnected  \u2502  0 symbols  \u2502  \u25b2 0  \u25bc 0  \u2500 0", W),
                    boxed("Sectors:  no data", W),
                    boxed("$ Leaders:  no data", W),
                    boxed("HOD Breaks:  0 symbols", W),
                    bottom_border(VERSION_TITLE, W),
                    top_border("", W),
                    boxed(TAB_LABELS, W),
                    boxed("", W),
                    boxed(REGULAR_HEADER, W),
                    boxed("", W),
                    boxed("", W),
                    boxed(FOOTER_HINTS + "0/0", W),
                    bottom_border("", W),
                });
    // The lock is released before the frame goes to the terminal.
    EXPECT_TRUE(shared.mutex.try_lock());
    shared.mutex.unlock();
}

TEST(FrameTest, PopulatedFrame) {
    SharedApp shared(50);
    shared.app = sample_app();
    const tui::Buffer buf = frame(shared, W, 16);
    expect_rows(buf, 0,
                {
                    top_border(TITLE, W),
                    boxed("\u25cf Connected  \u2502  3 symbols  \u2502  \u25b2 2  \u25bc 1  \u2500 0", W),
                    boxed("Sectors:  Energy +5.0%  \u00b7  Technology -1.1%  \u00b7  Communicatio +0.0%", W),
                    boxed("$ Leaders:  AAPL $9912.3M  \u00b7  TSLA $6.1M  \u00b7  LONGSYM1 $4K", W),
                    boxed("HOD Breaks:  3 symbols  \u00b7  Top: LONGSYM1 12x  AAPL 3x  ZERO 2x", W),
                    bottom_border(VERSION_TITLE, W),
                    top_border("", W),
                    boxed(TAB_LABELS, W),
                    boxed("", W),
                    boxed(REGULAR_HEADER, W),
                    boxed(AAPL_ROW, W),
                    boxed(TSLA_ROW, W),
                    boxed(LONG_ROW, W),
                    boxed("", W),
                    boxed(FOOTER_HINTS + "1/3", W),
                    bottom_border("", W),
                });
    EXPECT_EQ(buf.at(1, 1).fg, palette::GREEN);   // connected
    EXPECT_EQ(buf.at(8, 11).bg, palette::STRIPE);  // the second data row
}

TEST(FrameTest, GainersTabInSearchMode) {
    SharedApp shared(50);
    shared.app = sample_app();
    shared.app.tab = 1;
    shared.app.search_mode = true;
    shared.app.search_query = "A";
    const tui::Buffer buf = frame(shared, 110, 14);
    // AAPL is the only gainer whose symbol or name holds "A"; ZERO has no price.
    expect_rows(buf, 6,
                {
                    top_border("", 110),
                    boxed(TAB_LABELS + "  Search: A_", 110),
                    boxed("", 110),
                    boxed(REGULAR_HEADER, 110),
                    boxed(AAPL_ROW, 110),
                    boxed("", 110),
                    boxed(FOOTER_HINTS + "1/1", 110),
                    bottom_border("", 110),
                });
    EXPECT_EQ(buf.at(12, 7).bg, palette::WHITE);  // "[2:Gainers]" is current
    EXPECT_EQ(buf.at(1, 7).fg, palette::DARK_GRAY);
}

TEST(FrameTest, ShortTerminals) {
    SharedApp shared(50);
    shared.app = sample_app();
    const std::string line1 = boxed("\u25cf Connected  \u2502  3 symbols  \u2502  \u25b2 2  \u25bc 1  \u2500 0", W);
    struct Case {
        std::uint16_t height;
        std::uint16_t first_row;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        // Fewer than 6 rows: the summary takes them all.
        {3, 0, {top_border(TITLE, W), line1, bottom_border(VERSION_TITLE, W)}},
        {6, 0, {top_border(TITLE, W), line1}},
        {6, 5, {bottom_border(VERSION_TITLE, W)}},
        // 7 to 11 rows: the table panel has too little room inside and shows its border alone.
        {8, 5, {bottom_border(VERSION_TITLE, W), top_border("", W), bottom_border("", W)}},
        {11, 6, {top_border("", W), boxed("", W), boxed("", W), boxed("", W), bottom_border("", W)}},
        // 12 rows: tab bar, header and footer, no data row.
        {12, 6,
         {top_border("", W), boxed(TAB_LABELS, W), boxed("", W), boxed(REGULAR_HEADER, W),
          boxed(FOOTER_HINTS + "1/3", W), bottom_border("", W)}},
        // 13 rows: the first data row.
        {13, 10, {boxed(AAPL_ROW, W), boxed(FOOTER_HINTS + "1/3", W)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        expect_rows(frame(shared, W, c.height), c.first_row, c.rows);
    }
}

TEST(FrameTest, TinyFramesDrawNothingOutside) {
    SharedApp shared(50);
    shared.app = sample_app();
    for (std::uint16_t w : {0, 1, 2, 5, 40}) {
        for (std::uint16_t h : {0, 1, 5, 6, 7, 12}) {
            tui::Buffer buf = blank(w, h);
            draw_frame(buf, shared);
            EXPECT_EQ(buf.area(), (tui::Rect{0, 0, w, h}));
            EXPECT_TRUE(shared.mutex.try_lock());
            shared.mutex.unlock();
        }
    }
}

TEST(FrameTest, BothPanelsShowOneStateWhileTheFeedWrites) {
    // The feed flips between a snapshot of one row and one of two rows. The summary's count
    // and the footer's count come from one lock hold, so they always agree.
    const std::string one =
        R"({"type":"snapshot","symbols":[{"sym":"A","last":1,"vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1}]})";
    const std::string two =
        R"({"type":"snapshot","symbols":[{"sym":"A","last":1,"vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1},)"
        R"({"sym":"B","last":2,"vol":2,"hod":2,"hodc":0,"dvol":2,"tc":2,"vpm":2}]})";
    const AppHandle shared = make_shared_app(50);
    apply_ws_message(*shared, one);
    std::atomic<bool> stop{false};
    std::thread feed([&] {
        for (unsigned i = 0; !stop.load(); ++i) {
            apply_ws_message(*shared, i % 2 == 0 ? two : one);
            set_connected(*shared, i % 2 == 0);
        }
    });
    for (int f = 0; f < 300; ++f) {
        tui::Buffer buf = blank(W, 14);
        draw_frame(buf, *shared);
        const std::string summary = buf.row_text(1), footer = buf.row_text(12);
        if (summary.find("  1 symbols") != std::string::npos) {
            EXPECT_NE(footer.find("  1/1 "), std::string::npos) << footer;
        } else {
            EXPECT_NE(summary.find("  2 symbols"), std::string::npos) << summary;
            EXPECT_NE(footer.find("  1/2 "), std::string::npos) << footer;
        }
    }
    stop = true;
    feed.join();
}


// The loop composes a frame only when the schedule says so. Every change of the state or of
// the size makes a frame due; input that changes nothing does not, and a frame composed
// anyway would be identical to the one on screen.
TEST(FrameScheduleTest, DueExactlyWhenTheStateOrTheSizeChanged) {
    const std::string update =
        R"({"type":"update","symbols":[{"sym":"Z","last":3,"vol":3,"hod":3,"hodc":1,"dvol":3,"tc":3,"vpm":3}]})";
    const std::string snapshot =
        R"({"type":"snapshot","symbols":[{"sym":"A","last":1,"vol":1,"hod":1,"hodc":0,"dvol":1,"tc":1,"vpm":1}]})";
    const std::string after_hours =
        R"({"type":"afterhours","symbols":[{"sym":"Q","last":1,"prev":1,"chg":0,"vol":1,"dvol":1}]})";
    struct Step {
        const char* what;
        std::function<void(SharedApp&)> act;
        tui::Size size;
        bool due;
    };
    const tui::Size size{W, 14}, taller{W, 15};
    const std::vector<Step> steps = {
        {"first frame", [](SharedApp&) {}, size, true},
        {"nothing", [](SharedApp&) {}, size, false},
        {"update", [&](SharedApp& s) { apply_ws_message(s, update); }, size, true},
        {"snapshot", [&](SharedApp& s) { apply_ws_message(s, snapshot); }, size, true},
        {"after hours", [&](SharedApp& s) { apply_ws_message(s, after_hours); }, size, true},
        {"connected", [](SharedApp& s) { set_connected(s, true); }, size, true},
        {"ping", [](SharedApp& s) { apply_ws_message(s, R"({"type":"ping"})"); }, size, false},
        {"bad text", [](SharedApp& s) { apply_ws_message(s, R"({"type":"update","symbols":[{"sym":1}]})"); }, size,
         false},
        {"resize", [](SharedApp&) {}, taller, true},
        {"same size", [](SharedApp&) {}, taller, false},
    };
    SharedApp shared(50);
    FrameSchedule schedule;
    tui::Buffer on_screen;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act(shared);
        EXPECT_EQ(schedule.due(shared, step.size), step.due);
        tui::Buffer buf = blank(step.size.columns, step.size.rows);
        const std::uint64_t generation = draw_frame(buf, shared);
        if (!step.due) {
            EXPECT_EQ(buf.lines(), on_screen.lines());
        }
        on_screen = buf;
        schedule.drawn(generation, step.size);
        EXPECT_FALSE(schedule.due(shared, step.size));
    }
}

}  // namespace
}  // namespace tickdeck
