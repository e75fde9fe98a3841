/*
 * Renders the table panel off screen and compares it with expected rows, cell styles and column
 * positions. A test sets the tab, scroll offset, search state and rows on an App, then table
 * paints one frame and hands back the buffer. Regular tabs draw the App's symbol rows, while the
 * after-hours tab draws ah_rows with its own, smaller set of columns. Both sets follow one layout
 * rule, a single blank between columns and no column shown in part, and the later tests sweep
 * sizes and hostile symbols to hold the renderer to it.
 */
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/tabs.hpp"
#include "render_helpers.hpp"
#include "palette.hpp"
#include "panels.hpp"

namespace tickdeck {
namespace {

using namespace tickdeck::testing;

constexpr std::uint16_t w = 100;
// Absolute x of each regular column's first cell inside a box at x 0.
constexpr std::uint16_t sym_x = 1, last_x = 9, chg_x = 18, rvol_x = 36, gap_x = 44, hodc_x = 62;

// With the default height of 10 the rows are: 0 top border, 1 tabs, 2 blank, 3 header, 4 to 7
// data, 8 footer, 9 bottom border. The row numbers in the tests below rely on this layout.
tui::Buffer table(const App& app, std::uint16_t width = w, std::uint16_t height = 10) {
    tui::Buffer buf = blank(width, height);
    FrameScratch scratch;
    render_table(app, buf, buf.area(), scratch);
    return buf;
}

// The box of the table has no title, so its borders are plain lines.
std::string top(std::uint16_t width = w) {
    return top_border("", width);
}
std::string bottom(std::uint16_t width = w) {
    return bottom_border("", width);
}

TEST(TableTest, RegularTab) {
    const tui::Buffer buf = table(sample_app());
    expect_rows(
        buf, 0,
        table_panel(tab_labels, {regular_header, aapl_row, tsla_row, long_row, ""}, "1/3", w));
}

TEST(TableTest, RegularTabStyles) {
    const tui::Buffer buf = table(sample_app());
    const tui::Style active =
        tui::Style{}.with_fg(palette::black).with_bg(palette::white).with(tui::Bold);
    const tui::Style inactive = tui::fg(palette::dark_gray);
    const tui::Style header = tui::fg(palette::white).with(tui::Bold | tui::Underlined);
    const tui::Style white_bold = tui::fg(palette::white).with(tui::Bold);
    struct Styled {
        const char* what;
        std::uint16_t x, y;
        tui::Style style;  // unset colours must be the default
    };
    // Rows 4, 5 and 6 are AAPL, TSLA and LONGSYM1. Cells are right-aligned, so the offset added to
    // a column's x picks the first visible character: "   +1.2%" starts at offset 3, while a lone
    // "-" sits in the last cell, offset 6 or 7. The gap of -0.04 prints as "-0.0%" yet must be
    // red, so the colour has to follow the value and not the rounded text.
    const std::vector<Styled> styled = {
        {"active tab", 1, 1, active},
        {"active tab end", 10, 1, active},
        {"space between tabs", 11, 1, {}},
        {"inactive tab", 12, 1, inactive},
        {"after hours tab", 83, 1, inactive},
        {"header", sym_x, 3, header},
        {"header gap between columns", 8, 3, header},
        {"header beyond the columns", 90, 3, header},
        {"symbol", sym_x + 1, 4, white_bold},
        {"symbol padding", sym_x + 6, 4, white_bold},
        {"gap on an even row", 8, 4, tui::Style{}.with_bg(palette::terminal_default)},
        {"price, no colour", last_x + 3, 4, {}},
        {"positive change", chg_x + 3, 4, tui::fg(palette::green)},
        {"negative change", chg_x + 3, 5, tui::fg(palette::red).with_bg(palette::stripe)},
        {"zero change", chg_x + 3, 6, tui::fg(palette::white)},
        {"stripe on a gap", 8, 5, tui::Style{}.with_bg(palette::stripe)},
        {"stripe beyond the columns", 97, 5, tui::Style{}.with_bg(palette::stripe)},
        {"absent relative volume", rvol_x + 6, 5,
         tui::fg(palette::dark_gray).with_bg(palette::stripe)},
        {"relative volume 1.5", rvol_x + 3, 4, tui::fg(palette::white)},
        {"relative volume 2.0", rvol_x + 3, 6, tui::fg(palette::cyan)},
        {"absent gap", gap_x + 7, 5, tui::fg(palette::dark_gray).with_bg(palette::stripe)},
        {"gap -0.04", gap_x + 3, 6, tui::fg(palette::red)},
        {"high-of-day count 0", hodc_x + 6, 5,
         tui::fg(palette::dark_gray).with_bg(palette::stripe)},
        {"high-of-day count 12", hodc_x + 5, 6, tui::fg(palette::yellow)},
        {"row below the list", 8, 7, {}},
    };
    for (const auto& s : styled) {
        const tui::Cell& cell = buf.at(s.x, s.y);
        EXPECT_EQ(cell.fg, s.style.fg.value_or(palette::terminal_default)) << s.what;
        EXPECT_EQ(cell.bg, s.style.bg.value_or(palette::terminal_default)) << s.what;
        EXPECT_EQ(cell.modifiers, s.style.add_modifier) << s.what;
    }
}

// The stripe belongs to the screen position, not to the symbol: TSLA is striped as the second row
// when unscrolled and loses the stripe once it is first.
TEST(TableTest, ScrollingMovesTheStripe) {
    App app = sample_app();
    app.scroll_offset = 1;
    const tui::Buffer buf = table(app);
    expect_rows(buf, 3,
                {boxed(regular_header, w), boxed(tsla_row, w), boxed(long_row, w), boxed("", w)});
    EXPECT_EQ(buf.row_text(8), boxed(footer_hints + "2/3", w));
    EXPECT_EQ(bg_at(buf, 8, 4), palette::terminal_default);  // TSLA is now on the first row
    EXPECT_EQ(bg_at(buf, 8, 5), palette::stripe);            // LONGSYM1 is now striped
}

TEST(TableTest, ScrolledPastTheEndShowsTheLastRowAlone) {
    App app = sample_app();
    // An offset of 10 with 3 rows has to act like 2, the last valid one, which also makes the
    // footer read 3/3.
    app.scroll_offset = 10;
    const tui::Buffer buf = table(app);
    expect_rows(buf, 3,
                {boxed(regular_header, w), boxed(long_row, w), boxed("", w), boxed("", w),
                 boxed("", w), boxed(footer_hints + "3/3", w)});
    EXPECT_EQ(bg_at(buf, 8, 4), palette::terminal_default);
}

TEST(TableTest, NoRowsShowsTheHeaderAlone) {
    App app = sample_app();
    // With no match the position in the footer is 0/0 rather than 1/0.
    app.search_query = "NOTHING";
    const tui::Buffer buf = table(app);
    expect_rows(buf, 3,
                {boxed(regular_header, w), boxed("", w), boxed("", w), boxed("", w), boxed("", w),
                 boxed(footer_hints + "0/0", w)});
}

TEST(TableTest, OnlyTheRowsThatFitAreShown) {
    App app(50);
    // Volumes fall from 1000 to 971, so the order by volume on the first tab equals the order of
    // insertion, and 30 rows stay under the App's limit of 50.
    for (int i = 0; i < 30; ++i) add(app, symbol_row("S" + std::to_string(100 + i), 1.0, 1000 - i));
    app.scroll_offset = 5;
    const tui::Buffer buf = table(app);  // a table area of 5 rows: the header and 4 data rows
    const auto row = [](const char* sym) {
        return cells({pad(std::string(" ") + sym, 7), "    1.00", "       -", "     995", "      -",
                      "       -", "       -", "      0", "      $0", "      0"});
    };
    // Volumes 1000 down: the sixth row (offset 5) has volume 995.
    EXPECT_EQ(buf.row_text(4), boxed(row("S105"), w));
    // substr counts bytes: the border character takes 3 and the next 8 are the symbol column with
    // the gap after it. S108 on row 7 is the fourth and last row that fits.
    EXPECT_EQ(buf.row_text(7).substr(0, 11), "│ S108   ");
    EXPECT_EQ(buf.row_text(8), boxed(footer_hints + "6/30", w));
}

TEST(TableTest, AfterHoursTabWithAFilter) {
    App app = sample_app();
    // Tabs count from 0, so 8 is the ninth tab, the after-hours one.
    app.tab = 8;
    app.search_query = "idi";  // matches the name NVIDIA only
    app.ah_rows.push_back(AhRow{"NVDA", "NVIDIA", 120.5, 118.0, 2.1186, 3'400'000, 409'700'000.0});
    app.ah_rows.push_back(AhRow{"AMD", "Advanced Micro", 0.0, 0.9, -1.5, -5, -12.4});
    // The tab labels end at x 88 and the indicator adds 13 cells, which would run past the 98
    // cells inside the usual width of 100.
    constexpr std::uint16_t wide = 110;
    const tui::Buffer buf = table(app, wide, 8);
    const std::string nvda =
        cells({" NVDA  ", "  120.50", "   +2.1%", "  118.00", "    3.4M", " $409.7M"});
    expect_rows(
        buf, 0,
        table_panel(tab_labels + "  Filter: idi", {after_hours_header, nvda, ""}, "1/1", wide));
    const tui::Style ah_active =
        tui::Style{}.with_fg(palette::black).with_bg(palette::cyan).with(tui::Bold);
    EXPECT_EQ(buf.at(83, 1).style(), ah_active);
    EXPECT_EQ(fg_at(buf, 1, 1), palette::dark_gray);          // "[1:Volume]" is not current
    EXPECT_EQ(fg_at(buf, 89, 1), palette::terminal_default);  // the two spaces before the indicator
    EXPECT_EQ(fg_at(buf, 91, 1), palette::cyan);              // "Filter: idi"
    EXPECT_EQ(fg_at(buf, 101, 1), palette::cyan);
    const tui::Cell& header = buf.at(60, 3);  // beyond the 52 cells of the columns
    EXPECT_EQ(header.fg, palette::cyan);
    EXPECT_EQ(header.modifiers, tui::Bold | tui::Underlined);
    EXPECT_EQ(fg_at(buf, chg_x + 3, 4), palette::green);
    // 27 is where the fourth column starts, chg_x + 8 + 1. On this tab it holds the previous price
    // instead of the volume.
    EXPECT_EQ(fg_at(buf, 27 + 3, 4), palette::dark_gray);  // the previous price
}

TEST(TableTest, AfterHoursRowsInReceivedOrder) {
    App app(0);  // the after-hours list is not capped
    app.tab = 8;
    // The second row has odd values on purpose: no name, a price of 0 shown as "-", a previous
    // price below 1 shown with four decimals, and a negative volume and dvol that keep their sign.
    app.ah_rows.push_back(AhRow{"NVDA", "NVIDIA", 120.5, 118.0, 0.0, 3'400'000, 409'700'000.0});
    app.ah_rows.push_back(AhRow{"AMD", std::nullopt, 0.0, 0.9, -1.5, -5, -12.4});
    const tui::Buffer buf = table(app);
    expect_rows(
        buf, 4,
        {
            boxed(cells({" NVDA  ", "  120.50", "   +0.0%", "  118.00", "    3.4M", " $409.7M"}),
                  w),
            boxed(cells({" AMD   ", "       -", "   -1.5%", "  0.9000", "      -5", "    $-12"}),
                  w),
        });
    EXPECT_EQ(fg_at(buf, chg_x + 3, 4), palette::white);
    EXPECT_EQ(fg_at(buf, chg_x + 3, 5), palette::red);
    EXPECT_EQ(bg_at(buf, chg_x + 3, 5), palette::stripe);
    EXPECT_EQ(buf.row_text(8), boxed(footer_hints + "1/2", w));
}

TEST(TableTest, SearchIndicator) {
    struct Case {
        bool search_mode;
        std::string query;
        std::string shown;
        tui::Color color;
    };
    // An open search shows its prompt and cursor even with an empty query; a closed one shows the
    // filter only if there is text to filter by.
    const std::vector<Case> cases = {
        {true, "", "  Search: _", palette::yellow},
        {true, "ab", "  Search: ab_", palette::yellow},
        {false, "ab", "  Filter: ab", palette::cyan},
        {false, "", "", palette::terminal_default},
    };
    constexpr std::uint16_t wide = 110;
    for (const auto& c : cases) {
        App app = sample_app();
        app.search_mode = c.search_mode;
        app.search_query = c.query;
        const tui::Buffer buf = table(app, wide, 8);
        EXPECT_EQ(buf.row_text(1), boxed(tab_labels + c.shown, wide)) << c.shown;
        EXPECT_EQ(fg_at(buf, 89, 1), palette::terminal_default) << c.shown;
        EXPECT_EQ(fg_at(buf, 91, 1), c.color) << c.shown;
        if (!c.shown.empty()) {
            // The shown text starts at x 89 with its two blanks, so its last character is at 88
            // plus its size: "  Filter: ab" has 12 characters and ends at 100. This holds because
            // the text is ASCII, one byte per cell.
            EXPECT_EQ(fg_at(buf, 88 + c.shown.size(), 1), c.color)
                << c.shown;  // its last character
        }
    }
}

TEST(TableTest, InnerHeightBelowFourDrawsTheBorderAlone) {
    struct Case {
        std::uint16_t height;
        std::vector<std::string> rows;
    };
    // Tabs, blank line, header and footer need 4 inner rows. Height 5 leaves 3, so nothing is
    // drawn inside; height 6 leaves exactly 4 and shows the header without data, though the footer
    // still counts 3 rows; height 7 adds the first data row.
    const std::vector<Case> cases = {
        {3, {top(), boxed("", w), bottom()}},
        {5, {top(), boxed("", w), boxed("", w), boxed("", w), bottom()}},
        {6, table_panel(tab_labels, {regular_header}, "1/3", w)},
        {7, table_panel(tab_labels, {regular_header, aapl_row}, "1/3", w)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        expect_rows(table(sample_app(), w, c.height), 0, c.rows);
    }
}

TEST(TableTest, NarrowAreaLeavesOutTheColumnsThatDoNotFit) {
    const tui::Buffer buf = table(sample_app(), 60, 10);
    // 58 cells inside: Sym to Gap% whole (51 cells); HOD would need 60, so it and the columns
    // after it are left out and the last 7 cells stay blank.
    expect_rows(buf, 0,
                {
                    top(60),
                    "│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:H│",
                    "│                                                          │",
                    "│ Sym     Last     Chg%     Vol      RVol    Gap%          │",
                    "│ AAPL     189.50    +1.2%    52.3M    1.5x    +0.8%       │",
                    "│ TSLA     0.5123    -3.5%    12.0M       -        -       │",
                    "│ LONGSY  1234.50    +0.0%       2K    2.0x    -0.0%       │",
                    "│                                                          │",
                    "│1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear│",
                    bottom(60),
                });
    // The row styles still cover the whole width: the header's and the stripe.
    EXPECT_EQ(buf.at(58, 3).fg, palette::white);
    EXPECT_EQ(buf.at(58, 3).modifiers, tui::Bold | tui::Underlined);
    EXPECT_EQ(buf.at(58, 5).bg, palette::stripe);
}

// At every width from none to the full set, each column set shows exactly the columns that fit
// whole, header and rows alike, from the first on, and blank cells after them.
TEST(TableTest, EveryWidthShowsTheColumnsThatFitWhole) {
    struct ColumnSet {
        const char* name;
        App app;
        // Listed in screen order, without the blanks between columns.
        std::vector<std::size_t> widths;
        std::vector<std::string> full_rows;  // as a table wide enough shows them, header first
        tui::Color header_color;
    };
    App after_hours(50);
    after_hours.tab = after_hours_tab;
    after_hours.ah_rows.push_back(
        AhRow{"NVDA", "NVIDIA", 120.5, 118.0, 0.0, 3'400'000, 409'700'000.0});
    after_hours.ah_rows.push_back(AhRow{"AMD", std::nullopt, 0.0, 0.9, -1.5, -5, -12.4});
    const std::vector<ColumnSet> sets = {
        {"regular",
         sample_app(),
         {7, 8, 8, 8, 7, 8, 8, 7, 8, 7},
         {regular_header, aapl_row, tsla_row, long_row},
         palette::white},
        {"after hours",
         after_hours,
         {7, 8, 8, 8, 8, 8},
         {after_hours_header,
          cells({" NVDA  ", "  120.50", "   +0.0%", "  118.00", "    3.4M", " $409.7M"}),
          cells({" AMD   ", "       -", "   -1.5%", "  0.9000", "      -5", "    $-12"})},
         palette::cyan},
    };
    constexpr std::size_t full = 85;  // the wider set's span
    for (const ColumnSet& set : sets) {
        SCOPED_TRACE(set.name);
        // The column widths and the one blank between columns span the full rows exactly.
        std::size_t span = set.widths.size() - 1;
        // Ten regular columns give 9 blanks + 76 cells = 85, and six after-hours columns give 5 +
        // 47 = 52.
        for (std::size_t width : set.widths) span += width;
        // Stops the test at once on a mismatch, since the substr cuts below mean nothing if the
        // widths and the rows disagree.
        for (const std::string& row : set.full_rows) ASSERT_EQ(char_count(row), span);

        // The 5 extra rows are the two borders, the tabs, the blank line and the footer, so every
        // row of the set is visible.
        const auto height = static_cast<std::uint16_t>(set.full_rows.size() + 5);
        for (std::size_t inner = 0; inner <= full; ++inner) {
            SCOPED_TRACE("inner width " + std::to_string(inner));
            // The columns that fit whole, and where the last of them ends.
            std::size_t fit = 0, end = 0;
            for (; fit < set.widths.size(); ++fit) {
                // A column after the first also needs the blank before it. For the regular set,
                // inner 15 shows only the symbol, as the price would end at 7 + 1 + 8 = 16; inner
                // 16 shows both. Below 7 nothing fits and end stays 0, so blank rows are expected.
                const std::size_t next_end = end + (fit > 0 ? 1 : 0) + set.widths[fit];
                if (next_end > inner) break;
                end = next_end;
            }
            const auto width = static_cast<std::uint16_t>(inner + 2);
            const tui::Buffer buf = table(set.app, width, height);
            for (std::size_t i = 0; i < set.full_rows.size(); ++i) {
                const auto y = static_cast<std::uint16_t>(3 + i);
                EXPECT_EQ(buf.row_text(y), boxed(set.full_rows[i].substr(0, end), width))
                    << fit << " columns fit; row " << y << " of\n"
                    << dump(buf);
            }
            // Without an inner cell, x 0 and x 1 are both border, and there is no row style to
            // look at.
            if (inner == 0) continue;
            // The cells past the last column keep the row's style up to the edge.
            const auto last = static_cast<std::uint16_t>(inner);
            // The left border takes x 0, so the last inner cell is at x = inner. Row 5 below is
            // the second data row, which both sets have.
            EXPECT_EQ(fg_at(buf, last, 3), set.header_color);
            EXPECT_EQ(buf.at(last, 3).modifiers, tui::Bold | tui::Underlined);
            EXPECT_EQ(bg_at(buf, last, 5), palette::stripe);
        }
    }
}

TEST(TableTest, UntrustedSymbolsStayInTheirColumn) {
    App app(50);
    // The volumes 3, 2 and 1 fix the order, which puts the wide, control and combining symbols on
    // rows 4, 5 and 6.
    SymbolRow wide = symbol_row("\u65e5\u672c\u8a9e\u682a", 189.5, 3);  // four wide characters
    // The literal is split before the B because a hex escape takes in every hex digit that
    // follows, and B is one.
    SymbolRow control = symbol_row(
        "A\x1b[2J\x07\u009b\x9b"
        "B",
        2.0, 2);  // ESC, BEL, C1, a stray byte
    // Seven letters, each with a combining accent that takes no cell of its own, so bytes, code
    // points and cells all differ in number.
    SymbolRow combining = symbol_row("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", 3.0, 1);
    for (const auto& r : {wide, control, combining}) add(app, r);
    const tui::Buffer buf = table(app);
    for (std::uint16_t y = 4; y <= 6; ++y) {
        SCOPED_TRACE(y);
        // The gap after the symbol column is blank and the price column starts where it should.
        EXPECT_EQ(buf.at(8, y).symbol, " ");
        EXPECT_EQ(buf.at(last_x, y).symbol, " ");
        EXPECT_EQ(buf.at(last_x + 8, y).symbol, " ");
        for (std::uint16_t x = 0; x < w; ++x) {
            const std::string_view sym = buf.at(x, y).symbol;
            for (std::size_t i = 0; i < sym.size(); ++i) {
                // Without the cast, bytes from 0x80 up would be negative where char is signed and
                // would count as control bytes below 0x20.
                const auto ch = static_cast<unsigned char>(sym[i]);
                EXPECT_FALSE(ch < 0x20 || ch == 0x7f) << "control byte at " << x;
                // In UTF-8 the C1 controls U+0080 to U+009F are the byte 0xC2 followed by 0x80 to
                // 0x9F, so the lead byte alone does not tell; 0xC2 0xA0 and above are printable
                // characters.
                const bool c1 = ch == 0xC2 && i + 1 < sym.size() &&
                                static_cast<unsigned char>(sym[i + 1]) < 0xA0;
                EXPECT_FALSE(c1) << "C1 control at " << x;
            }
        }
    }
    // Three wide characters fill the column after its leading space; the fourth does not fit.
    EXPECT_EQ(buf.row_text(4).substr(0, 3 + 1 + 9), "│ \u65e5\u672c\u8a9e");
    // The column is 1 + 3 * 2 = 7 cells wide but only 10 bytes of text, so the gap and the price
    // start at byte 13 after the 3-byte border.
    EXPECT_EQ(buf.row_text(4).substr(3 + 1 + 9, 1 + 8), " " + std::string("  189.50"));
}

// A symbol of any length draws as its first characters would: the frame never copies or
// walks more of it than its cell shows, and the stored row keeps it whole.
TEST(TableTest, AnEndlessSymbolDrawsLikeItsStart) {
    std::string endless = "A";
    // A zero-width space takes 3 bytes and no cell, so the symbol grows to 600001 bytes and never
    // fills its column; a renderer that stops only when the column is full would walk all of it.
    for (int i = 0; i < 200000; ++i) endless += "\u200b";
    App app(50), start(50);
    add(app, symbol_row(endless, 2.0, 5));
    // The cut keeps the A and 40 whole zero-width spaces, 121 bytes, so no character is split.
    add(start, symbol_row(endless.substr(0, 1 + 3 * 40), 2.0, 5));
    EXPECT_EQ(table(app).content(), table(start).content());
    EXPECT_EQ(app.rows.begin()->sym.size(), endless.size());
}

TEST(TableTest, NeverDrawsOutsideItsArea) {
    App app = sample_app();
    // The same scratch goes through all the sizes, so a small frame also runs with whatever a
    // larger one left in it.
    FrameScratch scratch;
    for (std::uint16_t width : {0, 1, 2, 3, 10, 90}) {
        // Heights 5 and 6 lie on either side of the point where the content appears inside the
        // border.
        for (std::uint16_t h : {0, 1, 2, 5, 6, 7, 12}) {
            expect_drawn_inside(width, h, [&](tui::Buffer& buf, tui::Rect area) {
                render_table(app, buf, area, scratch);
            });
        }
    }
}

}  // namespace
}  // namespace tickdeck
