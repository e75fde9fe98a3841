#include "cells.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "top_three.hpp"

namespace tickdeck {
namespace {

TEST(CellsTest, PadRight) {
    EXPECT_EQ(pad_right("AAPL", 6), "AAPL  ");
    EXPECT_EQ(pad_right("\u00c9T", 6), "\u00c9T    ");  // padded by characters
    EXPECT_EQ(pad_right("LONGSYM1", 6), "LONGSYM1");    // the column cuts it, not the padding
}

TEST(CellsTest, NumberCell) {
    struct Case {
        const char* text;
        std::size_t width;
        const char* cell;
    };
    const std::vector<Case> cases = {
        {"12.35", 7, "   12.35"},          {"-", 6, "      -"},
        {"1234.50", 7, " 1234.50"},         // exactly the field
        {"$9912.3M", 7, "$9912.3M"},        // one too long: takes the leading space
        {"$12345.7M", 7, "$12345.\u2026"},  // longer: cut and marked
        {"4294967295", 6, "429496\u2026"}, {"", 3, "    "},
    };
    for (const auto& c : cases) EXPECT_EQ(number_cell(c.text, c.width), c.cell) << c.text;
}

TEST(TopThreeTest, LargestFirstAndStableAmongEqualKeys) {
    struct Case {
        std::vector<std::pair<double, char>> offered;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{{1, 'a'}}, "a"},
        {{{1, 'a'}, {2, 'b'}}, "ba"},
        {{{5, 'a'}, {1, 'b'}, {9, 'c'}, {7, 'd'}, {3, 'e'}}, "cda"},
        {{{2, 'a'}, {2, 'b'}, {2, 'c'}, {2, 'd'}}, "abc"},  // the first offered stay first
        {{{1, 'a'}, {3, 'b'}, {3, 'c'}, {1, 'd'}, {3, 'e'}}, "bce"},
        {{{std::nan(""), 'n'}, {-1e300, 'a'}, {0, 'b'}}, "ban"},  // not a number ranks last
        {{{-INFINITY, 'a'}, {std::nan(""), 'n'}}, "an"},
    };
    for (const auto& c : cases) {
        TopThree<char> top;
        for (const auto& [key, value] : c.offered) top.offer(key, value);
        const auto e = top.entries();
        EXPECT_EQ(std::string(e.begin(), e.end()), c.kept);
    }
}

}  // namespace
}  // namespace tickdeck
