/*
 * Draws the footer row into in-memory buffers and compares its text, colours and clipping with
 * expected values. The position shown after the key hints is the scroll offset plus one, held to
 * the row count, over the count itself. The hints take 68 cells, and the expected columns and cut
 * points follow from that.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render_helpers.hpp"
#include "palette.hpp"
#include "panels.hpp"

namespace tickdeck {
namespace {

using namespace tickdeck::testing;

// Adding one to this offset in 64 bits would wrap to 0, so a plain sum would give "0/10" where
// "10/10" is expected.
constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();

TEST(FooterTest, HintsThenPosition) {
    struct Case {
        std::uint64_t offset, count;
        const char* position;
    };
    const std::vector<Case> cases = {
        {0, 0, "0/0"},  // an empty list
        {5, 0, "0/0"},
        {0, 7, "1/7"},          // the first row
        {11, 345, "12/345"},    // the twelfth row
        {344, 345, "345/345"},  // the last row
        {400, 345, "345/345"},  // beyond the end: the count on both sides
        {max, 10, "10/10"},     // the offset plus one saturates
        {max, max, "18446744073709551615/18446744073709551615"},
    };
    for (const auto& c : cases) {
        // 120 cells fit the longest line: 68 of hints plus 41 for two 20-digit numbers and a
        // slash.
        tui::Buffer buf = blank(120, 1);
        render_footer(c.offset, c.count, buf, buf.area());
        EXPECT_EQ(buf.row_text(0), pad(footer_hints + c.position, 120))
            << c.offset << " " << c.count;
    }
}

TEST(FooterTest, ExampleRowAndStyles) {
    tui::Buffer buf = blank(80, 1);
    render_footer(11, 345, buf, buf.area());
    EXPECT_EQ(buf.row_text(0), pad(footer_hints + "12/345", 80));
    struct Styled {
        std::uint16_t x;
        tui::Color fg;
    };
    // Each x is a sum of the widths before it: "1-9" fills cells 0 to 2, ":tabs  " cells 3 to 9,
    // so the arrows start at 10. A change to the hint text shifts every later entry.
    const std::vector<Styled> styled = {
        {0, palette::yellow},             // "1-9"
        {3, palette::terminal_default},   // ":tabs  "
        {10, palette::yellow},            // "↑↓jk"
        {23, palette::yellow},            // "PgUp/PgDn"
        {39, palette::yellow},            // "/"
        {49, palette::yellow},            // "Esc"
        {60, palette::yellow},            // "q"
        {61, palette::terminal_default},  // ":quit  "
        {68, palette::dark_gray},         // "12/345"
        {73, palette::dark_gray},
        {74, palette::terminal_default},  // past the line
    };
    for (const auto& s : styled) EXPECT_EQ(fg_at(buf, s.x, 0), s.fg) << "x " << s.x;
    EXPECT_EQ(buf.at(0, 0).modifiers, tui::Modifier::None);
}

TEST(FooterTest, PositionIsCutFirstOnANarrowRow) {
    tui::Buffer buf = blank(70, 2);
    // The 68 cells of hints leave two of the 70 for "1/345", hence "1/". The area starts at y 1,
    // so row 0 must stay blank.
    render_footer(0, 345, buf, tui::Rect{0, 1, 70, 1});
    EXPECT_EQ(buf.row_text(1), footer_hints + "1/");
    EXPECT_EQ(buf.row_text(0), std::string(70, ' '));  // nothing drawn outside the footer row
}

}  // namespace
}  // namespace tickdeck
