/*
 * Renders whole frames from a shared application state and checks their layout, locking and reuse
 * of scratch storage. A frame gives its first six rows to the summary panel and the rest to the
 * table panel. The tests change the state, render it into a new buffer, then compare rows of text
 * or single cells. One test writes to the state from a second thread while frames are drawn, and
 * the page size tests tie the scroll step to the data rows visible.
 */
#include "ui/frame.hpp"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "data/message.hpp"
#include "render_helpers.hpp"
#include "palette.hpp"

namespace tickdeck {
namespace {

using namespace tickdeck::testing;

// The 98 cells inside the borders hold the 88-cell tab bar without cutting it.
constexpr std::uint16_t w = 100;

// Renders into a new blank buffer, so no cell survives from an earlier frame. The scratch is the
// caller's and is passed by reference, which lets a test keep it across calls.
tui::Buffer frame(SharedApp& shared, FrameScratch& scratch, std::uint16_t width,
                  std::uint16_t height) {
    tui::Buffer buf = blank(width, height);
    render_frame(buf, shared, scratch);
    return buf;
}

TEST(FrameTest, EmptyStart) {
    SharedApp shared(50);
    FrameScratch scratch;
    // 14 rows are 6 of summary and 8 of table panel: two borders, tab bar, blank row, header, two
    // data rows and footer.
    const tui::Buffer buf = frame(shared, scratch, w, 14);
    expect_rows(buf, 0, summary_panel(empty_summary, w));
    expect_rows(buf, 6, table_panel(tab_labels, {regular_header, "", ""}, "0/0", w));
    // The lock is released before the frame goes to the terminal.
    EXPECT_TRUE(shared.mutex.try_lock());
    // A successful try_lock leaves this thread owning the mutex, which must be released before it
    // is destroyed.
    shared.mutex.unlock();
}

TEST(FrameTest, PopulatedFrame) {
    SharedApp shared(50);
    shared.app = sample_app();
    FrameScratch scratch;
    const tui::Buffer buf = frame(shared, scratch, w, 16);
    expect_rows(buf, 0, summary_panel(sample_summary, w));
    expect_rows(
        buf, 6,
        table_panel(tab_labels, {regular_header, aapl_row, tsla_row, long_row, ""}, "1/3", w));
    EXPECT_EQ(buf.at(1, 1).fg, palette::green);    // connected
    // Column 8 is the blank cell between the Sym and Last columns, so this also checks that the
    // stripe runs through the gaps.
    EXPECT_EQ(buf.at(8, 11).bg, palette::stripe);  // the second data row
}

TEST(FrameTest, GainersTabInSearchMode) {
    SharedApp shared(50);
    shared.app = sample_app();
    shared.app.tab = 1;
    shared.app.search_mode = true;
    shared.app.search_query = "A";
    FrameScratch scratch;
    // The search text makes the tab bar 100 cells long, two more than fit inside a frame of the
    // usual width, so this one is 110 wide.
    const tui::Buffer buf = frame(shared, scratch, 110, 14);
    // AAPL is the only gainer whose symbol or name holds "A"; ZERO has no price.
    expect_rows(
        buf, 6,
        table_panel(tab_labels + "  Search: A_", {regular_header, aapl_row, ""}, "1/1", 110));
    // Tabs count from 0 in the state and from 1 on screen. The first label and its space take 11
    // cells after the border, so the second label starts at column 12.
    EXPECT_EQ(buf.at(12, 7).bg, palette::white);  // "[2:Gainers]" is current
    EXPECT_EQ(buf.at(1, 7).fg, palette::dark_gray);
}

TEST(FrameTest, ShortTerminals) {
    SharedApp shared(50);
    shared.app = sample_app();
    const std::string line1 = boxed(sample_summary[0], w);
    struct Case {
        std::uint16_t height;
        std::uint16_t first_row;
        std::vector<std::string> rows;
    };
    // Each case checks only the rows from first_row on, so one height can appear twice: at 6 rows,
    // one entry checks the top of the summary and another its bottom border.
    const std::vector<Case> cases = {
        // Fewer than 6 rows: the summary takes them all.
        {3, 0, {top_border(title, w), line1, bottom_border(version_title, w)}},
        {6, 0, {top_border(title, w), line1}},
        {6, 5, {bottom_border(version_title, w)}},
        // 7 to 11 rows: the table panel has too little room inside and shows its border alone.
        {8, 5, {bottom_border(version_title, w), top_border("", w), bottom_border("", w)}},
        {11,
         6,
         {top_border("", w), boxed("", w), boxed("", w), boxed("", w), bottom_border("", w)}},
        // 12 rows: tab bar, header and footer, no data row.
        {12, 6, table_panel(tab_labels, {regular_header}, "1/3", w)},
        // 13 rows: the first data row.
        {13, 10, {boxed(aapl_row, w), boxed(footer_hints + "1/3", w)}},
    };
    FrameScratch scratch;  // one loop's, kept through every resize
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        expect_rows(frame(shared, scratch, w, c.height), c.first_row, c.rows);
    }
}

TEST(FrameTest, TinyFramesDrawNothingOutside) {
    SharedApp shared(50);
    shared.app = sample_app();
    FrameScratch scratch;
    for (std::uint16_t width : {0, 1, 2, 5, 40}) {
        for (std::uint16_t h : {0, 1, 5, 6, 7, 12}) {
            tui::Buffer buf = blank(width, h);
            render_frame(buf, shared, scratch);
            EXPECT_EQ(buf.area(), (tui::Rect{0, 0, width, h}));
            EXPECT_TRUE(shared.mutex.try_lock());
            // The next pass renders from the same state and needs the mutex free.
            shared.mutex.unlock();
        }
    }
}

// The twelve rows are the summary's 6 plus the table panel's two borders, tab bar, blank row,
// header and footer. A 41-row terminal thus pages by 29, anything up to 12 rows gives 0, and an
// unknown size gives 20. The width plays no part.
TEST(PageSize, IsTheTerminalRowsLessTwelve) {
    struct Case {
        std::optional<tui::Size> size;
        std::uint64_t page;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 20},           {tui::Size{w, 0}, 0},   {tui::Size{w, 11}, 0},
        {tui::Size{w, 12}, 0},        {tui::Size{w, 13}, 1},  {tui::Size{w, 41}, 29},
        {tui::Size{w, 65535}, 65523}, {tui::Size{0, 41}, 29}, {tui::Size{1, 41}, 29},
        {tui::Size{65535, 41}, 29},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page_size_for(c.size), c.page) << (c.size ? int(c.size->rows) : -1);
    }
    // The counter is wider than the row type because a 16-bit one would wrap from 65535 to 0 and
    // the loop would not end.
    for (std::uint32_t rows = 0; rows <= 0xFFFF; ++rows) {
        ASSERT_EQ(page_size_for(tui::Size{w, std::uint16_t(rows)}), rows > 12 ? rows - 12 : 0)
            << rows;
    }
}

TEST(PageSize, IsTheNumberOfDataRowsAFrameShows) {
    SharedApp shared(500);
    // Symbols run from S100 to S299 with falling volume. 200 rows are more than the 138 that the
    // tallest frame, 150 rows high, can show, so the list always fills the space.
    for (int i = 0; i < 200; ++i)
        add(shared.app, symbol_row("S" + std::to_string(100 + i), 1, 1000 - i));
    FrameScratch scratch;
    for (std::uint16_t height : {12, 13, 14, 20, 41, 60, 150}) {
        const tui::Buffer buf = frame(shared, scratch, w, height);
        std::uint64_t shown = 0;
        for (std::uint16_t y = 0; y < height; ++y) {
            const std::string row = buf.row_text(y);
            // Matches the left border, a blank and the start of a symbol. The header begins with
            // "Sy", so it is not counted.
            shown += row.rfind("\u2502 S1", 0) == 0 || row.rfind("\u2502 S2", 0) == 0;
        }
        EXPECT_EQ(shown, page_size_for(tui::Size{w, height})) << dump(buf);
    }
}

// One loop's scratch, kept through changes of tab, search, cap, row count and size, draws
// each frame as fresh storage draws it: it carries storage from frame to frame, never content.
TEST(FrameTest, AKeptScratchDrawsWhatFreshStorageDraws) {
    // One change to the state and the size of the frame drawn after it. Steps act on the same
    // state in order, so each builds on what the earlier ones left.
    struct Step {
        const char* what;
        std::function<void(SharedApp&)> act;
        tui::Size size;
    };
    const tui::Size size{w, 16}, tall{w, 30};
    const std::vector<Step> steps = {
        {"sample", [](SharedApp& s) { s.app = sample_app(); }, size},
        {"gainers", [](SharedApp& s) { s.app.tab = 1; }, size},
        {"searching",
         [](SharedApp& s) {
             s.app.search_mode = true;
             s.app.search_query = "A";
         },
         size},
        {"all, by symbol",
         [](SharedApp& s) {
             s.app.search_mode = false;
             s.app.search_query.clear();
             s.app.tab = 7;
         },
         size},
        {"after hours",
         [](SharedApp& s) {
             s.app.tab = after_hours_tab;
             s.app.ah_rows.resize(2);
             s.app.ah_rows[0].sym = "Q";
             s.app.ah_rows[1].sym = "R";
         },
         size},
        {"a market",
         [](SharedApp& s) {
             s.app.tab = 0;
             // The remainders give repeated changes from -3 to 3, break counts from 0 to 3 and 13
             // sectors, so many rows tie on these values. They join the sample rows already in the
             // state.
             for (int i = 0; i < 200; ++i) {
                 SymbolRow r = symbol_row("M" + std::to_string(i), 1 + i, 1000 - i);
                 r.chg = i % 7 - 3;
                 r.hodc = static_cast<std::uint32_t>(i % 4);
                 r.dvol = i * 10.0;
                 r.sector = "Sector " + std::to_string(i % 13);
                 add(s.app, r);
             }
         },
         tall},
        {"a cap of 3", [](SharedApp& s) { s.app.max_rows = 3; }, tall},
        {"losers, scrolled",
         [](SharedApp& s) {
             s.app.tab = 2;
             s.app.scroll_offset = 1;
         },
         tall},
        {"one row left",
         [](SharedApp& s) {
             // The snapshot replaces the whole market with one symbol. Its change is -1, so it
             // still belongs on the losers tab selected by the step before.
             apply_ws_message(
                 s, R"({"type":"snapshot","symbols":[{"sym":"A","last":1,"vol":1,"hod":1,"hodc":0,)"
                    R"("dvol":1,"tc":1,"vpm":1,"chg":-1,"sector":"Energy"}]})");
         },
         tall},
        {"tiny", [](SharedApp&) {}, tui::Size{5, 3}},
        {"back to the sample", [](SharedApp& s) { s.app = sample_app(); }, size},
    };
    SharedApp shared(50);
    FrameScratch kept;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act(shared);
        // The second buffer is copied before anything is drawn, so both start equally blank.
        tui::Buffer drawn = blank(step.size.columns, step.size.rows), fresh = drawn;
        render_frame(drawn, shared, kept);
        FrameScratch new_scratch;
        render_frame(fresh, shared, new_scratch);
        EXPECT_EQ(drawn.content(), fresh.content()) << dump(drawn) << "against\n" << dump(fresh);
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
    // Puts one row in before the feed starts. Without it the first frame could show 0 symbols,
    // which neither branch below accepts.
    apply_ws_message(*shared, one);
    std::atomic<bool> stop{false};
    std::thread feed([&] {
        for (unsigned i = 0; !stop.load(); ++i) {
            apply_ws_message(*shared, i % 2 == 0 ? two : one);
            set_connected(*shared, i % 2 == 0);
        }
    });
    FrameScratch scratch;
    for (int f = 0; f < 300; ++f) {
        tui::Buffer buf = blank(w, 14);
        render_frame(buf, *shared, scratch);
        // Row 1 is the summary's first line, and row 12 of 14 is the footer, just above the bottom
        // border.
        const std::string summary = buf.row_text(1), footer = buf.row_text(12);
        // Searching for the count alone lets the line match whether the feed has last set
        // connected or disconnected. Panels drawn from different states could pair "1 symbols"
        // with "1/2".
        if (summary.find("  1 symbols") != std::string::npos) {
            EXPECT_NE(footer.find("  1/1 "), std::string::npos) << footer;
        } else {
            EXPECT_NE(summary.find("  2 symbols"), std::string::npos) << summary;
            EXPECT_NE(footer.find("  1/2 "), std::string::npos) << footer;
        }
    }
    // The feed loops until this flag is set, so it must come before the join. The checks above are
    // EXPECT, not ASSERT: an early return would destroy a joinable thread, which ends the program.
    stop = true;
    feed.join();
}

}  // namespace
}  // namespace tickdeck
