/*
 * Draws the summary panel into an off-screen buffer and checks its text, colours and clipping.
 * Each test brings an App into a known state (empty, the sample one, or rows passed to add), and
 * render_summary paints it inside the area it is given. The left border is at x 0, so the text of
 * a line begins at x 1. Rows 1 to 4 hold the connection and breadth counts, the sector averages,
 * the leaders by dvol and the HOD breaks.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render_helpers.hpp"
#include "palette.hpp"
#include "panels.hpp"

namespace tickdeck {
namespace {

using namespace tickdeck::testing;

constexpr std::uint16_t w = 100;

// The default height of 6 is two borders plus the four lines, so a default call cuts nothing off
// at the bottom.
tui::Buffer summary(const App& app, std::uint16_t width = w, std::uint16_t height = 6) {
    tui::Buffer buf = blank(width, height);
    FrameScratch scratch;
    render_summary(app, buf, buf.area(), scratch);
    return buf;
}

TEST(SummaryTest, EmptyAndDisconnected) {
    const tui::Buffer buf = summary(App(50));
    expect_rows(buf, 0, summary_panel(empty_summary, w));
    // The x values follow from the text: the dot at 1, " Disconnected" from 2, a five-cell
    // separator, "0 symbols" from 20 and another separator put the first count at 34. Each count
    // is three cells with two blanks after it, hence 39 and 44.
    EXPECT_EQ(fg_at(buf, 1, 1), palette::red);                // the dot
    EXPECT_EQ(fg_at(buf, 2, 1), palette::terminal_default);   // " Disconnected  │  ..."
    EXPECT_EQ(fg_at(buf, 34, 1), palette::green);             // "▲ 0"
    EXPECT_EQ(fg_at(buf, 39, 1), palette::red);               // "▼ 0"
    EXPECT_EQ(fg_at(buf, 44, 1), palette::dark_gray);         // "─ 0"
    EXPECT_EQ(fg_at(buf, 1, 2), palette::dark_gray);          // "Sectors:  "
    EXPECT_EQ(fg_at(buf, 11, 2), palette::dark_gray);         // "no data"
    EXPECT_EQ(fg_at(buf, 13, 3), palette::dark_gray);         // "no data"
    EXPECT_EQ(fg_at(buf, 1, 4), palette::dark_gray);          // "HOD Breaks:  "
    EXPECT_EQ(fg_at(buf, 14, 4), palette::terminal_default);  // "0 symbols"
    EXPECT_EQ(fg_at(buf, 2, 0), palette::terminal_default);   // the title is unstyled
    EXPECT_EQ(buf.at(2, 0).modifiers, tui::Modifier::None);
    EXPECT_EQ(fg_at(buf, 0, 0), palette::terminal_default);  // borders carry no colour
    // The version title is right-aligned in the bottom border: it ends at w - 2, next to the
    // corner, so it starts at w - 1 minus its length.
    EXPECT_EQ(fg_at(buf, std::uint16_t(w - 1 - char_count(version_title)), 5),
              palette::dark_gray);  // the version title
    EXPECT_EQ(fg_at(buf, w - 2, 5), palette::dark_gray);
    EXPECT_EQ(fg_at(buf, w - 1, 5), palette::terminal_default);
}

TEST(SummaryTest, PopulatedLinesAndColours) {
    const tui::Buffer buf = summary(sample_app());
    expect_rows(buf, 0, summary_panel(sample_summary, w));
    const tui::Style white_bold = tui::fg(palette::white).with(tui::Bold);
    const tui::Style yellow_bold = tui::fg(palette::yellow).with(tui::Bold);
    struct Styled {
        std::uint16_t x, y;
        tui::Style style;
    };
    // Each x is 1 plus the text before it. On row 4, "HOD Breaks:  " takes 13 cells, "3 symbols"
    // 9, the separator 5 and "Top: " 5, so the first breaker starts at 33 and its count at 41.
    const std::vector<Styled> styled = {
        {1, 1, tui::fg(palette::green)},              // the dot
        {18, 2, tui::fg(palette::green)},             // "+5.0%"
        {39, 2, tui::fg(palette::red)},               // "-1.1%"
        {62, 2, tui::fg(palette::white)},             // "+0.0%"
        {11, 2, tui::fg(palette::terminal_default)},  // "Energy "
        {13, 3, white_bold},                          // "AAPL"
        {17, 3, tui::fg(palette::terminal_default)},  // " $9912.3M"
        {26, 3, tui::fg(palette::terminal_default)},  // "  ·  "
        {33, 4, yellow_bold},                         // "LONGSYM1"
        {41, 4, tui::fg(palette::yellow)},            // " 12x"
        {45, 4, tui::fg(palette::terminal_default)},  // "  "
    };
    for (const auto& s : styled) {
        // The fg of a style is optional and dereferenced here, so each entry above must set one,
        // even for the terminal default.
        EXPECT_EQ(buf.at(s.x, s.y).fg, *s.style.fg) << s.x << "," << s.y;
        EXPECT_EQ(buf.at(s.x, s.y).modifiers, s.style.add_modifier) << s.x << "," << s.y;
    }
}

// Line 2, 3 or 4 of the summary for a state built from `rows`.
struct LineCase {
    const char* name;
    std::vector<SymbolRow> rows;
    std::uint16_t line;
    std::string text;
};

// Either optional may be nullopt, which the sector averages must leave out. The price and volume
// of 1 are filler.
SymbolRow with_sector(std::string sym, std::optional<std::string> sector,
                      std::optional<double> chg) {
    SymbolRow r = symbol_row(std::move(sym), 1.0, 1);
    r.sector = std::move(sector);
    r.chg = chg;
    return r;
}
SymbolRow with_dvol(std::string sym, double last, double dvol) {
    SymbolRow r = symbol_row(std::move(sym), last, 1);
    r.dvol = dvol;
    return r;
}
SymbolRow with_hodc(std::string sym, double last, std::uint32_t hodc) {
    SymbolRow r = symbol_row(std::move(sym), last, 1);
    r.hodc = hodc;
    return r;
}

TEST(SummaryTest, Aggregates) {
    // Among the averages, Tech is (-4.0 + 0.5) / 2 = -1.75, shown as -1.8, and precedes Energy at
    // 1.5 because the order goes by magnitude; Mining, the fourth sector, is dropped. Among the
    // breakers the count is 4 of 5 rows, as B has an hodc of 0, while A counts despite its price
    // of 0; D is counted but falls outside the top three.
    const std::vector<LineCase> cases = {
        {"two sectors: one separator",
         {with_sector("A", "Energy", 2.0), with_sector("B", "Utilities", -1.0)},
         2,
         "Sectors:  Energy +2.0%  \u00b7  Utilities -1.0%"},
        {"averages, largest absolute value first",
         {with_sector("A", "Energy", 1.0), with_sector("B", "Energy", 2.0),
          with_sector("C", "Tech", -4.0), with_sector("D", "Tech", 0.5),
          with_sector("E", "Banks", 0.25), with_sector("F", "Mining", 0.1)},
         2,
         "Sectors:  Tech -1.8%  \u00b7  Energy +1.5%  \u00b7  Banks +0.2%"},
        {"15 characters show 12",
         {with_sector("A", "Consumer Staple", 1.0)},
         2,
         "Sectors:  Consumer Sta +1.0%"},
        {"cut after 12 characters, not bytes",
         {with_sector("A", "\u00dcn\u00efc\u00f6d\u00e9 S\u00ebct\u00f6r", 1.0)},
         2,
         "Sectors:  \u00dcn\u00efc\u00f6d\u00e9 S\u00ebct +1.0%"},
        {"rows without sector or change add nothing",
         {with_sector("A", std::nullopt, 9.0), with_sector("B", "Energy", std::nullopt),
          with_sector("C", "Tech", 1.0)},
         2,
         "Sectors:  Tech +1.0%"},
        {"only rows without change: no data",
         {with_sector("A", "Energy", std::nullopt)},
         2,
         "Sectors:  no data"},
        {"two leaders",
         {with_dvol("A", 1.0, 2'000.0), with_dvol("B", 1.0, 3'000'000.0)},
         3,
         "$ Leaders:  B $3.0M  \u00b7  A $2K"},
        {"leaders need a price; three at most",
         {with_dvol("A", 1.0, 10.0), with_dvol("B", 0.0, 9e9), with_dvol("C", -1.0, 8e9),
          with_dvol("D", 1.0, 30.0), with_dvol("E", 1.0, 20.0), with_dvol("F", 1.0, 5.0)},
         3,
         "$ Leaders:  D $30  \u00b7  E $20  \u00b7  A $10"},
        {"unpriced rows only: no leaders", {with_dvol("A", 0.0, 10.0)}, 3, "$ Leaders:  no data"},
        {"breakers whatever the price; three at most",
         {with_hodc("A", 0.0, 5), with_hodc("B", 1.0, 0), with_hodc("C", 1.0, 9),
          with_hodc("D", 1.0, 1), with_hodc("E", 1.0, 7)},
         4,
         "HOD Breaks:  4 symbols  \u00b7  Top: C 9x  E 7x  A 5x"},
        {"two breakers",
         {with_hodc("A", 1.0, 4294967295u), with_hodc("B", 1.0, 1)},
         4,
         "HOD Breaks:  2 symbols  \u00b7  Top: A 4294967295x  B 1x"},
    };
    for (const auto& c : cases) {
        App app(50);
        for (const auto& r : c.rows) add(app, r);
        const tui::Buffer buf = summary(app);
        EXPECT_EQ(buf.row_text(c.line), boxed(c.text, w)) << c.name;
    }
}

TEST(SummaryTest, BreadthCounts) {
    App app(50);
    SymbolRow up_unpriced = symbol_row("U", 0.0, 1);
    up_unpriced.chg = 3.0;
    SymbolRow down_negative_price = symbol_row("D", -2.0, 1);
    down_negative_price.chg = -1.0;
    SymbolRow flat_no_change = symbol_row("F", 5.0, 1);
    SymbolRow flat_zero = symbol_row("Z", 5.0, 1);
    flat_zero.chg = 0.0;
    for (const auto& r : {up_unpriced, down_negative_price, flat_no_change, flat_zero}) add(app, r);
    const tui::Buffer buf = summary(app);
    // The 2 symbols are the rows with a positive price, F and Z, while up and down each count a
    // row priced at zero or below. The flat count is 0 although neither F nor Z moved, which
    // agrees with 2 - 1 - 1.
    EXPECT_EQ(
        buf.row_text(1),
        boxed("\u25cf Disconnected  \u2502  2 symbols  \u2502  \u25b2 1  \u25bc 1  \u2500 0", w));
}

TEST(SummaryTest, ShortAndNarrowPanels) {
    const App app = sample_app();
    {
        // Five rows: three lines fit inside the box.
        const tui::Buffer buf = summary(app, w, 5);
        // Index 2 is the leaders line, so the HOD line is the one that gives way.
        EXPECT_EQ(buf.row_text(3), boxed(sample_summary[2], w));
        EXPECT_EQ(buf.row_text(4), bottom_border(version_title, w));
    }
    {
        // Two rows: the borders alone.
        const tui::Buffer buf = summary(app, w, 2);
        EXPECT_EQ(buf.row_text(0), top_border(title, w));
        EXPECT_EQ(buf.row_text(1), bottom_border(version_title, w));
    }
    {
        // Lines are cut at the right edge, never wrapped.
        const tui::Buffer buf = summary(app, 30, 6);
        // A width of 30 leaves 28 cells inside, which end exactly at the second bar here and at
        // the T of "Top:" on row 4.
        EXPECT_EQ(buf.row_text(1), boxed("\u25cf Connected  \u2502  3 symbols  \u2502", 30));
        EXPECT_EQ(buf.row_text(4), boxed("HOD Breaks:  3 symbols  \u00b7  T", 30));
    }
    // One scratch serves all the sizes, so nothing kept from one frame may show in the next. Sizes
    // 0 to 2 leave no cell inside the borders.
    FrameScratch scratch;
    for (std::uint16_t width : {0, 1, 2, 3, 5}) {
        for (std::uint16_t h : {0, 1, 2, 3, 5}) {
            expect_drawn_inside(width, h, [&](tui::Buffer& buf, tui::Rect area) {
                render_summary(app, buf, area, scratch);
            });
        }
    }
}

}  // namespace
}  // namespace tickdeck
