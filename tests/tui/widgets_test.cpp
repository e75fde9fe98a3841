#include "tui/widgets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tickdeck::tui {
namespace {

using Lines = std::vector<std::string>;

const Color red = Color::indexed(1);
const Color gray = Color::indexed(8);
const Color stripe = Color::rgb(20, 20, 28);

TEST(SplitVertical, FixedRowsFirstThenFillsShareTheRest) {
    using C = Constraint;
    struct Case {
        const char* name;
        Rect area;
        std::vector<Constraint> constraints;
        std::vector<Rect> expected;
    };
    const std::vector<Case> cases = {
        {"summary over table",
         {0, 0, 10, 20},
         {C::fixed(6), C::fill()},
         {{0, 0, 10, 6}, {0, 6, 10, 14}}},
        {"too short for the fixed part",
         {0, 0, 10, 4},
         {C::fixed(6), C::fill()},
         {{0, 0, 10, 4}, {0, 4, 10, 0}}},
        {"fixed after a fill keeps its rows",
         {3, 2, 5, 10},
         {C::fixed(1), C::fixed(1), C::fill(), C::fixed(1)},
         {{3, 2, 5, 1}, {3, 3, 5, 1}, {3, 4, 5, 7}, {3, 11, 5, 1}}},
        {"fixed cut top to bottom",
         {0, 0, 4, 2},
         {C::fixed(1), C::fixed(1), C::fill(), C::fixed(1)},
         {{0, 0, 4, 1}, {0, 1, 4, 1}, {0, 2, 4, 0}, {0, 2, 4, 0}}},
        {"first fill takes the odd row",
         {0, 0, 4, 5},
         {C::fill(), C::fill()},
         {{0, 0, 4, 3}, {0, 3, 4, 2}}},
        {"zero height", {0, 7, 4, 0}, {C::fixed(2), C::fill()}, {{0, 7, 4, 0}, {0, 7, 4, 0}}},
        {"at the bottom edge",
         {0, 65530, 4, 5},
         {C::fixed(3), C::fill()},
         {{0, 65530, 4, 3}, {0, 65533, 4, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Rect> got(c.constraints.size());
        split_vertical(c.area, c.constraints, got);
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i], c.expected[i]) << "rect " << i << ": " << got[i].x << "," << got[i].y
                                             << " " << got[i].width << "x" << got[i].height;
        }
    }
}

TEST(SplitVertical, TakesABracedList) {
    const auto parts = split_vertical(Rect{1, 2, 3, 5}, {Constraint::fixed(2), Constraint::fill()});
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], (Rect{1, 2, 3, 2}));
    EXPECT_EQ(parts[1], (Rect{1, 4, 3, 3}));
}

TEST(DrawBlock, BordersAndTitlesAtTheirCorners) {
    Buffer buf(Rect{0, 0, 12, 4});
    Block block;
    block.title_top_left = Line{{" Top ", Style{}}};
    block.title_bottom_right = Line{{" v1 ", fg(gray)}};
    const Rect inner = render_block(block, Rect{0, 0, 12, 4}, buf);
    EXPECT_EQ(inner, (Rect{1, 1, 10, 2}));
    EXPECT_EQ(buf.lines(), (Lines{
                               "┌ Top ─────┐",
                               "│          │",
                               "│          │",
                               "└────── v1 ┘",
                           }));
    EXPECT_EQ(buf.at(8, 3).fg, gray);            // the title's own style
    EXPECT_EQ(buf.at(6, 3).fg, Color::reset());  // the border beside it
}

TEST(DrawBlock, TitlesNeverCoverTheCorners) {
    Buffer buf(Rect{0, 0, 6, 2});
    Block block;
    block.title_top_left = Line{{"abcdefgh", Style{}}};
    block.title_bottom_right = Line{{"ABCDEFGH", Style{}}};
    render_block(block, Rect{0, 0, 6, 2}, buf);
    EXPECT_EQ(buf.lines(), (Lines{"┌abcd┐", "└ABCD┘"}));
}

TEST(DrawBlock, TinyAreasStayInside) {
    struct Case {
        Rect area;
        Lines lines;
        Rect inner;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0, 0}, {"    ", "    ", "    "}, {0, 0, 0, 0}},
        {{1, 1, 1, 1}, {"    ", " ┘  ", "    "}, {1, 1, 0, 0}},
        {{1, 0, 2, 2}, {" ┌┐ ", " └┘ ", "    "}, {2, 1, 0, 0}},
        {{2, 1, 5, 5}, {"    ", "  ┌┐", "  └┘"}, {3, 2, 0, 0}},  // the box fits the visible part
    };
    for (const auto& c : cases) {
        Buffer buf(Rect{0, 0, 4, 3});
        const Rect inner =
            render_block(Block{Line{{"T", Style{}}}, Line{{"B", Style{}}}, Style{}}, c.area, buf);
        EXPECT_EQ(buf.lines(), c.lines);
        EXPECT_EQ(inner.area(), c.inner.area());
        EXPECT_TRUE(inner.empty() || buf.area().intersection(inner) == inner);
    }
}

TEST(LineAt, WritesOnTheRowAndNeverBelowTheArea) {
    Buffer buf(Rect{0, 0, 6, 3});
    line_at(Rect{1, 0, 3, 2}, 1, buf).put("abcd", fg(red));
    line_at(Rect{1, 0, 3, 2}, 2, buf).put("xyz");   // the row below the area
    line_at(Rect{4, 2, 9, 1}, 0, buf).put("pqrs");  // clipped to the buffer
    EXPECT_EQ(buf.lines(), (Lines{"      ", " abc  ", "    pq"}));
    EXPECT_EQ(buf.at(1, 1).fg, red);
}

// Lines of spans, one a row, as the summary writes them: each cut at the right edge, never
// wrapped, each span in its own style; a line below the area or in an area of no width is
// not drawn.
TEST(LineAt, LinesOfSpansAreCutAtTheRightAndTheBottom) {
    Buffer buf(Rect{0, 0, 6, 4});
    const std::vector<Line> lines = {
        {{"one", fg(red)}, {" two", Style{}}},
        {{"three", Style{}}},
        {{"four", Style{}}},
    };
    for (const Rect area : {Rect{1, 1, 4, 2}, Rect{0, 0, 0, 3}}) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            line_at(area, static_cast<std::uint16_t>(i), buf).put(lines[i]);
    }
    EXPECT_EQ(buf.lines(), (Lines{"      ", " one  ", " thre ", "      "}));
    EXPECT_EQ(buf.at(1, 1).fg, red);
    EXPECT_EQ(buf.at(4, 1).fg, Color::reset());
}

// A row of a table: one cell a column and the style of the whole row.
struct TableRow {
    Line cells;
    Style style{};
};

// A header over three rows, in columns 3 and 4 cells wide.
const std::uint16_t sample_widths[] = {3, 4};
std::vector<TableRow> sample_table() {
    return {
        {{{"Sym", Style{}}, {"Last", Style{}}},
         fg(Color::indexed(15)).with(Modifier::Bold | Modifier::Underlined)},
        {{{"ABCDE", Style{}}, {"1.5", fg(red)}}, bg(Color::reset())},
        {{{"XY", Style{}}, {"22.25", Style{}}}, bg(stripe)},
        {{{"Z", Style{}}, {"3", Style{}}}, bg(Color::reset())},
    };
}

// Writes `rows` into `area` as the scanner's table does: each row started with its style, then
// its cells in column order, until the area has no row left.
void write_table(const std::vector<TableRow>& rows, Rect area, Buffer& buf) {
    TableWriter table(buf, area, sample_widths);
    for (const TableRow& row : rows) {
        if (!table.row(row.style)) return;
        for (const Span& cell : row.cells) table.cell().put(cell.text, cell.style);
    }
}

TEST(TableWriter, HeaderThenRowsInFixedColumns) {
    Buffer buf(Rect{0, 0, 10, 4});
    write_table(sample_table(), Rect{0, 0, 10, 3}, buf);
    EXPECT_EQ(buf.lines(), (Lines{
                               "Sym Last  ",
                               "ABC 1.5   ",  // a long cell is cut at its column's edge
                               "XY  22.2  ",
                               "          ",  // the third row does not fit
                           }));
    // The row style covers the whole width, the gap and the space after the last column included.
    for (std::uint16_t x = 0; x < 10; ++x) {
        EXPECT_EQ(buf.at(x, 0).modifiers, Modifier::Bold | Modifier::Underlined) << x;
        EXPECT_EQ(buf.at(x, 2).bg, stripe) << x;
    }
    EXPECT_EQ(buf.at(3, 1).bg, Color::reset());
    // A cell's style patches the row's.
    EXPECT_EQ(buf.at(4, 1).fg, red);
    EXPECT_EQ(buf.at(4, 1).bg, Color::reset());
}

TEST(TableWriter, NarrowAreaCutsTheColumnAtItsEdge) {
    Buffer buf(Rect{0, 0, 6, 2});
    write_table(sample_table(), Rect{0, 0, 5, 2}, buf);
    EXPECT_EQ(buf.lines(), (Lines{"Sym L ", "ABC 1 "}));
    EXPECT_EQ(buf.at(5, 0).modifiers, Modifier::None);  // outside the area
}

TEST(TableWriter, TinyAreas) {
    struct Case {
        Rect area;
        Lines lines;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0, 0}, {"    ", "    "}},
        {{0, 0, 4, 0}, {"    ", "    "}},
        {{0, 0, 0, 2}, {"    ", "    "}},
        {{0, 0, 4, 1}, {"Sym ", "    "}},  // the header alone
        {{0, 1, 2, 1}, {"    ", "Sy  "}},
        {{3, 0, 9, 9}, {"   S", "   A"}},  // clipped to the buffer
    };
    for (const auto& c : cases) {
        Buffer buf(Rect{0, 0, 4, 2});
        write_table(sample_table(), c.area, buf);
        EXPECT_EQ(buf.lines(), c.lines);
    }
}

TEST(TableWriter, MissingCellsLeaveTheirColumnBlank) {
    std::vector<TableRow> rows = sample_table();
    rows.resize(1);
    rows.push_back({{{"Q", Style{}}}, bg(stripe)});
    Buffer buf(Rect{0, 0, 8, 2});
    write_table(rows, buf.area(), buf);
    EXPECT_EQ(buf.row_text(1), "Q       ");
    EXPECT_EQ(buf.at(7, 1).bg, stripe);
}

TEST(TableWriter, CellsPastTheColumnsAndRowsPastTheAreaDrawNothing) {
    const std::uint16_t widths[] = {2, 3};
    Buffer buf(Rect{0, 0, 8, 3});
    TableWriter table(buf, Rect{0, 0, 7, 2}, widths);
    table.cell().put("no row yet");
    ASSERT_TRUE(table.row(Style{}));
    table.cell().put("ab");
    table.cell().put("cdef", fg(red));
    table.cell().put("past the columns");
    ASSERT_TRUE(table.row(bg(stripe)));
    table.cell().put("g");
    EXPECT_FALSE(table.row(Style{}));
    table.cell().put("below");
    EXPECT_EQ(buf.lines(), (Lines{"ab cde  ", "g       ", "        "}));
    EXPECT_EQ(buf.at(4, 0).fg, red);
    EXPECT_EQ(buf.at(6, 1).bg, stripe);  // the row style spans the area
    EXPECT_EQ(buf.at(7, 1).bg, Color::reset());
}

}  // namespace
}  // namespace tickdeck::tui
