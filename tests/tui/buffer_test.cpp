/*
 * Draws text, styles, fills and lines into small cell buffers and checks the cells that result.
 * Expected results come either from literal rows or from a second buffer drawn another way, whose
 * content must match cell for cell. Text goes in through set_string, set_line or a LineWriter,
 * which return or keep the column where the write ended, so later text can follow on. A wide
 * character takes a cell and a continuation cell, and much of the checking is that no write leaves
 * one half without the other. The last tests cover the Symbol stored in a cell and the blanking of
 * whole buffers.
 */
#include "tui/buffer.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "text/utf8.hpp"

namespace tickdeck::tui {
namespace {

using Lines = std::vector<std::string>;

const Color red = Color::indexed(1);
const Color green = Color::indexed(2);
const Color stripe = Color::rgb(20, 20, 28);

TEST(Buffer, StartsBlankAndReportsRowsAsText) {
    Buffer buf(Rect{0, 0, 3, 2});
    EXPECT_EQ(buf.lines(), (Lines{"   ", "   "}));
    EXPECT_EQ(buf.content().size(), 6u);
    EXPECT_EQ(buf.at(2, 1), Cell{});
    // Columns run from 0 to 2 and rows from 0 to 1 here, so these two reads are each one past the
    // end. Reading outside the area throws, whereas writing outside it is clipped.
    EXPECT_THROW((void)buf.at(3, 0), std::out_of_range);
    EXPECT_THROW((void)buf.at(0, 2), std::out_of_range);
}

// One write into a fresh buffer: what the row shows and where the write ended.
struct WriteCase {
    const char* name;
    std::uint16_t width;  // of the buffer
    std::uint16_t x;
    std::string text;
    // Counted in cells from x, not in bytes or characters; 0xFFFF is wider than these buffers, so
    // the buffer edge is what cuts.
    std::uint16_t max_width;
    std::string row;
    // The column after the last cell drawn, counted from the buffer's origin and not from x. It
    // equals x when nothing was drawn.
    std::uint16_t end;
};

TEST(Buffer, SetStringClipsDropsAndMeasures) {
    // Only the control byte itself goes, not the sequence it opens: "a", ESC, "[31mb" leaves six
    // printable characters, so the write ends at 6. A wide character is drawn whole or not at all:
    // in five columns, "ab" and one wide take columns 0 to 3, the second would need 4 and 5, so
    // the write ends at 4. Some literals are split because a hexadecimal escape would otherwise
    // take in a following "b" or "3" as another digit.
    const std::vector<WriteCase> cases = {
        {"fits", 8, 0, "hello", 0xFFFF, "hello   ", 5},
        {"max width cuts", 8, 0, "hello world", 5, "hello   ", 5},
        {"buffer edge cuts", 4, 2, "abc", 0xFFFF, "  ab", 4},
        {"never wraps", 3, 0, "abcdef", 0xFFFF, "abc", 3},
        {"start past the edge", 3, 3, "abc", 0xFFFF, "   ", 3},
        {"zero width allowed", 3, 0, "abc", 0, "   ", 0},
        {"escape dropped", 10, 0, "a\x1b[31mb", 0xFFFF, "a[31mb    ", 6},
        {"C0 dropped", 6, 0, "a\tb\r\nc\x07", 0xFFFF, "abc   ", 3},
        {"NUL dropped", 4, 0, std::string("a\0b", 3), 0xFFFF, "ab  ", 2},
        {"DEL dropped", 4, 0,
         "a\x7f"
         "b",
         0xFFFF, "ab  ", 2},
        {"C1 CSI dropped", 4, 0,
         "a\xc2\x9b"
         "31mb",
         0xFFFF, "a31m", 4},
        {"C1 NEL dropped", 4, 0,
         "a\xc2\x85"
         "b",
         0xFFFF, "ab  ", 2},
        {"raw C1 byte dropped", 4, 0,
         "a\x9b"
         "b",
         0xFFFF, "ab  ", 2},
        {"bidi override dropped", 4, 0,
         "a\xe2\x80\xae"
         "b",
         0xFFFF, "ab  ", 2},
        {"invalid byte dropped", 4, 0,
         "a\xff"
         "b",
         0xFFFF, "ab  ", 2},
        {"overlong dropped", 4, 0,
         "\xc0\xaf"
         "x",
         0xFFFF, "x   ", 1},
        {"surrogate dropped", 4, 0,
         "\xed\xa0\x80"
         "z",
         0xFFFF, "z   ", 1},
        {"truncated at the end dropped", 4, 0, "a\xe4\xb8", 0xFFFF, "a   ", 1},
        {"truncated in the middle dropped", 4, 0,
         "a\xe4\xb8"
         "b",
         0xFFFF, "ab  ", 2},
        {"wide fits", 5, 0,
         "a\xe4\xb8\xad"
         "b",
         0xFFFF,
         "a\xe4\xb8\xad"
         "b ",
         4},
        {"wide at the edge not drawn", 4, 0, "ab\xe4\xb8\xad\xe4\xb8\xad", 0xFFFF, "ab\xe4\xb8\xad",
         4},
        {"wide across the edge not drawn", 5, 0, "ab\xe4\xb8\xad\xe4\xb8\xad", 0xFFFF,
         "ab\xe4\xb8\xad ", 4},
        {"wide across max width not drawn", 5, 0, "\xe4\xb8\xad\xe4\xb8\xad", 3, "\xe4\xb8\xad   ",
         2},
        {"nothing after a wide that did not fit", 5, 0,
         "ab\xe4\xb8\xad\xe4\xb8\xad"
         "c",
         3, "ab   ", 2},
        {"combining joins", 3, 0, "e\xcc\x81x", 0xFFFF, "e\xcc\x81x ", 2},
        {"leading combining dropped", 3, 0,
         "\xcc\x81"
         "a",
         0xFFFF, "a  ", 1},
        {"combining joins at the edge", 1, 0, "e\xcc\x81", 0xFFFF, "e\xcc\x81", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer starts blank for each row, so spaces in the expected text are cells the write
        // did not touch.
        Buffer buf(Rect{0, 0, c.width, 1});
        EXPECT_EQ(buf.set_string(c.x, 0, c.text, Style{}, c.max_width), c.end);
        EXPECT_EQ(buf.row_text(0), c.row);
    }
}

TEST(Buffer, WideCharacterTakesTwoCellsWithAContinuation) {
    Buffer buf(Rect{0, 0, 4, 1});
    buf.set_string(1, 0, "\xe4\xb8\xad", fg(red));
    EXPECT_EQ(buf.at(1, 0).symbol, "\xe4\xb8\xad");
    // The second cell has no text of its own but carries the style, so a coloured background or
    // foreground covers both columns of the character.
    EXPECT_TRUE(buf.at(2, 0).is_continuation());
    EXPECT_EQ(buf.at(2, 0).fg, red);
    EXPECT_EQ(buf.at(3, 0).symbol, " ");
}

TEST(Buffer, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
    const std::string wide = "\xe4\xb8\xad";
    struct Case {
        const char* name;
        std::uint16_t x;
        std::string text;
        std::string row;
    };
    // Each starts from a row holding two wide characters in cells 0-1 and 2-3, then "z".
    const std::vector<Case> cases = {
        {"second half", 1, "x", " x" + wide + "z"},
        {"first half", 2, "y", wide + "y z"},
        {"wide over two halves", 1, wide, " " + wide + " z"},
        {"wide over a whole one", 2, wide, wide + wide + "z"},
    };
    // Writing "x" at column 1 hits the right half of the first character, so column 0 must turn
    // blank. A wide character at column 1 covers columns 1 and 2, the inner halves of both old
    // ones, so columns 0 and 3 turn blank.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer buf(Rect{0, 0, 5, 1});
        buf.set_string(0, 0, wide + wide + "z", Style{});
        buf.set_string(c.x, 0, c.text, Style{});
        EXPECT_EQ(buf.row_text(0), c.row);
        for (std::uint16_t x = 0; x < 5; ++x) {
            // This holds for a row whatever was written: a continuation has a cell to its left,
            // and that cell's character is two columns wide. The row text alone could hide a
            // continuation left behind.
            if (!buf.at(x, 0).is_continuation()) continue;
            ASSERT_GT(x, 0) << "a continuation starts the row";
            EXPECT_EQ(code_point_width(tickdeck::decode_utf8(buf.at(x - 1, 0).symbol).cp), 2)
                << "dangling half at " << x;
        }
    }
}

TEST(Buffer, CombiningMarksAreBounded) {
    Buffer buf(Rect{0, 0, 2, 1});
    std::string text = "a";
    // That is 2000 bytes of marks on one cell. They draw no new column, but "b" is still expected
    // after them, so this run has to stay within the idle limit.
    for (int i = 0; i < 1000; ++i) text += "\xcc\x81";
    text += "b";
    EXPECT_EQ(buf.set_string(0, 0, text, Style{}), 2);
    // The upper bound keeps one cell from growing with the text; the check below it makes sure
    // that marks are cut to a limit and not all thrown away.
    EXPECT_LE(buf.at(0, 0).symbol.size(), 32u);
    EXPECT_GT(buf.at(0, 0).symbol.size(), 1u);
    EXPECT_EQ(buf.at(1, 0).symbol, "b");
}

// Feed text has no length limit: a run of bytes that draws nothing (marks past what a cell
// keeps, control characters, invalid bytes) ends the text once it is longer than
// max_idle_bytes, so a write reads a bounded part of any text.
TEST(Buffer, ALongRunThatDrawsNothingEndsTheText) {
    const std::string zwsp = "\xe2\x80\x8b";
    struct Case {
        const char* what;
        std::string filler;
    };
    for (const Case& c : {Case{"zero-width spaces", zwsp}, Case{"control characters", "\x01"},
                          Case{"invalid bytes", "\xff"}}) {
        // Both texts start with one byte that draws, so the idle run is one byte shorter than the
        // text. The first loop stops while the run is still under the limit; the second goes on
        // until the run is at least max_idle_bytes + 1, the shortest length that ends the text.
        std::string within = "A", beyond = "A";
        while (within.size() + c.filler.size() <= Buffer::max_idle_bytes) within += c.filler;
        while (beyond.size() <= Buffer::max_idle_bytes + 1) beyond += c.filler;
        Buffer buf(Rect{0, 0, 4, 2});
        EXPECT_EQ(buf.set_string(0, 0, within + "B", Style{}), 2) << c.what;
        EXPECT_EQ(buf.set_string(0, 1, beyond + "B", Style{}), 1) << c.what;
        EXPECT_EQ(buf.at(1, 0).symbol, "B") << c.what;
        // Only the first byte is compared, because zero-width characters may have joined the "A"
        // in its cell.
        EXPECT_EQ(buf.at(0, 1).symbol.substr(0, 1), "A") << c.what;
        EXPECT_EQ(buf.at(1, 1).symbol, " ") << c.what;
    }
    // The text ends there, the line does not: the next span is written after it.
    Buffer line(Rect{0, 0, 6, 1});
    // The first span stops after "A" at column 1, so "cd" takes columns 1 and 2 and the line ends
    // at 3. The "B" behind the run is lost.
    EXPECT_EQ(line.set_line(0, 0,
                            Line{{"A" + std::string(Buffer::max_idle_bytes + 1, '\x01') + "B", {}},
                                 {"cd", {}}}),
              3);
    EXPECT_EQ(line.lines(), (Lines{"Acd   "}));
    // The same holds at the area's edge: a tail of millions of marks is not walked.
    Buffer buf(Rect{0, 0, 7, 1});
    std::string text = "A";
    for (int i = 0; i < 100000; ++i) text += zwsp;
    // The text is 300001 bytes long, and the part is bounded by the width alone. Callers can cut a
    // text this way before doing costlier work on it.
    const std::string_view part = Buffer::readable_part(text, 7);
    EXPECT_LE(part.size(), Buffer::readable_bytes(7));
    Buffer whole(Rect{0, 0, 7, 1});
    // An end of 1 shows that "B" was never reached; had the run been walked to its end, "B" would
    // be drawn at column 1 and the end would be 2.
    EXPECT_EQ(whole.set_string(0, 0, text + "B", Style{}), 1);
    EXPECT_EQ(buf.set_string(0, 0, part, Style{}), 1);
    EXPECT_EQ(whole.content(), buf.content());
}

// Writing the readable part of a text draws exactly what writing the whole text draws.
TEST(Buffer, TheReadablePartDrawsWhatTheWholeTextDraws) {
    const std::string zwsp = "\xe2\x80\x8b", mark = "\xcc\x81", wide = "\xe4\xb8\xad";
    std::string marks_then_more = "a";
    // Each "b" comes after 49 marks, or 98 bytes. With the leading "a" there are 39 characters
    // that take a column, more than the widest buffer below, so a part cut too short would leave
    // columns empty.
    for (int i = 0; i < 1900; ++i) marks_then_more += (i % 50 == 49 ? "b" : mark);
    std::string wide_run;
    for (int i = 0; i < 5000; ++i) wide_run += wide;
    std::string control_tail = "x";
    for (int i = 0; i < 9000; ++i) control_tail += "\x07";
    for (const std::string& text :
         {marks_then_more, wide_run, control_tail + "y", std::string("short")}) {
        // The odd widths leave a last column that a wide character cannot use: at width 7 three of
        // them fill six columns, and at width 1 none is drawn. The part must still lead to the
        // same end.
        for (std::uint16_t width : {1, 2, 7, 30}) {
            Buffer a(Rect{0, 0, width, 1}), b(Rect{0, 0, width, 1});
            const std::uint16_t end_a = a.set_string(0, 0, text, Style{});
            const std::uint16_t end_b =
                b.set_string(0, 0, Buffer::readable_part(text, width), Style{});
            EXPECT_EQ(end_a, end_b) << width;
            EXPECT_EQ(a.content(), b.content()) << width;
        }
    }
}

TEST(Buffer, StylesPatchWhatIsThere) {
    Buffer buf(Rect{0, 0, 4, 1});
    buf.set_style(Rect{0, 0, 4, 1}, bg(stripe));
    // The style names only a foreground and a modifier, so the stripe set before stays as the
    // background. Widgets can colour a row first and write over it.
    buf.set_string(1, 0, "ab", fg(red).with(Modifier::Bold));
    EXPECT_EQ(buf.at(0, 0).style(), (Style{Color::reset(), stripe, Modifier::None}));
    EXPECT_EQ(buf.at(1, 0).style(), (Style{red, stripe, Modifier::Bold}));
    EXPECT_EQ(buf.at(2, 0).style(), (Style{red, stripe, Modifier::Bold}));
    EXPECT_EQ(buf.at(3, 0).style(), (Style{Color::reset(), stripe, Modifier::None}));
    buf.set_style(Rect{2, 0, 10, 10}, Style{}.with(Modifier::Underlined));  // clipped to the buffer
    // Modifiers are added to those of the cell; Bold would be gone if the new style replaced the
    // old one.
    EXPECT_EQ(buf.at(2, 0).modifiers, Modifier::Bold | Modifier::Underlined);
}

// A fill draws what writing the symbol into each cell alone draws: over the halves of wide
// characters, at the buffer's edges, and for symbols that are not one narrow grapheme.
TEST(Buffer, FillDrawsWhatWritingEachCellDraws) {
    // The columns are "a" at 0, wide at 1 and 2, "b" at 3, wide at 4 and 5. The area starting at
    // column 2 with width 3 therefore begins on a right half and ends on a left half, so both
    // neighbours outside it must be blanked.
    const std::string wide_row =
        "a\xe4\xb8\xad"
        "b\xe4\xb8\xad";  // a, wide, b, wide
    for (const std::string symbol :
         {"\xe2\x94\x80", "x", "\xe4\xb8\xad", "e\xcc\x81", "\x1b", ""}) {
        for (const Rect area : {Rect{2, 0, 3, 2}, Rect{0, 1, 1, 5}, Rect{4, 0, 9, 1}}) {
            Buffer a(Rect{0, 0, 6, 2});
            for (std::uint16_t y = 0; y < 2; ++y) a.set_string(0, y, wide_row, Style{});
            // The copy is taken after the rows are written and before the fill, so both buffers
            // start from the same cells.
            Buffer b = a;
            a.fill(area, symbol, fg(red));
            // The fill gets the unclipped area and has to clip it by itself; only the cell-by-cell
            // side is clipped here. The third area, for example, shrinks from nine columns to
            // columns 4 and 5.
            const Rect r = area.intersection(b.area());
            for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
                // The limit of one column makes a wide symbol fail to fit, so filling with it must
                // not draw it either. The escape and the empty symbol draw nothing in the same
                // way.
                for (std::uint16_t x = r.x; x < r.right(); ++x)
                    b.set_string(x, y, symbol, fg(red), 1);
            }
            EXPECT_EQ(a.content(), b.content()) << symbol << " at " << area.x << "," << area.y;
        }
    }
}

TEST(Buffer, SetLineWritesSpansInTurnAndCutsAtTheWidth) {
    Buffer buf(Rect{0, 0, 6, 1});
    const Line line = {{"ab", fg(red)}, {"cd", fg(green)}, {"ef", Style{}}};
    // The width is shared by the whole line, not given to each span: "ab" uses two of the three
    // columns, "c" the last one, and "d" and "ef" are cut. Starting at column 1, the end is 4.
    EXPECT_EQ(buf.set_line(1, 0, line, 3), 4);
    EXPECT_EQ(buf.row_text(0), " abc  ");
    EXPECT_EQ(buf.at(2, 0).fg, red);
    EXPECT_EQ(buf.at(3, 0).fg, green);
    EXPECT_EQ(buf.at(4, 0).fg, Color::reset());
}

TEST(Buffer, SetLineStopsAfterAWideCharacterThatDidNotFit) {
    Buffer buf(Rect{0, 0, 4, 1});
    const Line line = {{"a", Style{}}, {"\xe4\xb8\xad", Style{}}, {"b", Style{}}};
    // One column is left after "a" and the wide character needs two. "b" would fit there, but
    // drawing it would show text with a character silently missing, so the line ends at 1.
    EXPECT_EQ(buf.set_line(0, 0, line, 2), 1);
    EXPECT_EQ(buf.row_text(0), "a   ");
}

TEST(Buffer, SetLineJoinsAMarkToThePreviousSpan) {
    Buffer buf(Rect{0, 0, 3, 1});
    // A mark at the start of a lone set_string is dropped, but here the span before it has left a
    // cell to join. Writing the spans as unrelated strings would lose the accent.
    buf.set_line(0, 0, Line{{"e", Style{}}, {"\xcc\x81", Style{}}, {"f", Style{}}});
    EXPECT_EQ(buf.row_text(0),
              "e\xcc\x81"
              "f ");
}

// Pieces written as one text draw what their joined string draws: an idle run that crosses
// a piece ends the whole text, a mark joins the piece before it, the width cuts anywhere.
TEST(LineWriter, PiecesDrawWhatTheirJoinedTextDraws) {
    // One half stays within the limit and two in a row exceed it, so the run is too long only if
    // its length is carried from piece to piece.
    const std::string half_run(Buffer::max_idle_bytes / 2 + 1, '\x01');
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::uint16_t width;
    };
    const std::vector<Case> cases = {
        {"an idle run across pieces", {"A" + half_run, half_run + "B", "_"}, 6},
        {"a mark after a piece", {"e", "\xcc\x81", "f"}, 6},
        {"cut inside a piece", {"abc", "defgh", "ij"}, 5},
        {"a wide character at the edge", {"ab", "\xe4\xb8\xad", "c"}, 3},
    };
    for (const Case& c : cases) {
        Buffer joined(Rect{0, 0, 8, 1}), pieces(Rect{0, 0, 8, 1});
        std::string text;
        for (const auto& p : c.pieces) text += p;
        // Starting at column 1 with at most six columns, the text ends by column 7 of 8, so it is
        // the given width that cuts and not the buffer edge.
        const std::uint16_t end = joined.set_string(1, 0, text, fg(red), c.width);
        LineWriter writer(pieces, 1, 0, c.width);
        // The pieces are picked by index, so a new case needs exactly three of them, with a filler
        // such as "_" where fewer would do.
        writer.put({c.pieces[0], c.pieces[1], c.pieces[2]}, fg(red));
        EXPECT_EQ(writer.x(), end) << c.what;
        EXPECT_EQ(pieces.content(), joined.content()) << c.what;
    }
    // The text after them starts afresh.
    Buffer buf(Rect{0, 0, 4, 1});
    // The two halves end the first text, so its "B" is not drawn. The idle count and the end
    // belong to one put, and "cd" follows directly at column 1.
    LineWriter(buf, 0, 0).put({"A" + half_run, half_run, "B"}).put("cd");
    EXPECT_EQ(buf.lines(), (Lines{"Acd "}));
}

TEST(LineWriter, NothingIsWrittenOnceATextDidNotFit) {
    Buffer buf(Rect{0, 0, 6, 1});
    LineWriter writer(buf, 0, 0, 4);
    // "abc" leaves one of the four columns, "de" gets only its "d" in, and from then on the writer
    // takes nothing more.
    writer.put("abc").put("de", fg(red)).put("f");
    EXPECT_EQ(writer.x(), 4);
    EXPECT_EQ(buf.lines(), (Lines{"abcd  "}));
    Buffer none(Rect{0, 0, 3, 1});
    LineWriter(none, 0, 0, 0).put({"a", "\xcc\x81"}).put("b");  // a width of 0 draws nothing
    EXPECT_EQ(none.content(), Buffer(Rect{0, 0, 3, 1}).content());
}

TEST(Buffer, CoordinatesAreAbsolute) {
    // The area covers columns 2 to 5 and rows 3 to 4. Writing from column 3 leaves room for "xyz"
    // only, and the end is 6, the first column past the area, not a count from its left side.
    Buffer buf(Rect{2, 3, 4, 2});
    EXPECT_EQ(buf.set_string(3, 4, "xyzw", Style{}), 6);
    EXPECT_EQ(buf.lines(), (Lines{"    ", " xyz"}));
    EXPECT_EQ(buf.at(5, 4).symbol, "z");
    EXPECT_THROW((void)buf.at(1, 3), std::out_of_range);
    // Writes outside the area change nothing.
    EXPECT_EQ(buf.set_string(0, 3, "ab", Style{}), 0);
    // Row 5 is just below the area and row 2 just above it. Both hand back the start column, as
    // does the write that starts left of the area.
    EXPECT_EQ(buf.set_string(2, 5, "ab", Style{}), 2);
    EXPECT_EQ(buf.set_string(2, 2, "ab", Style{}), 2);
    EXPECT_EQ(buf.lines(), (Lines{"    ", " xyz"}));
}

TEST(Buffer, EmptyBufferTakesAnyWrite) {
    // A default buffer has no cells, so each write must be clipped before any cell is looked up.
    // Layouts can then hand over an empty area without testing for it.
    Buffer buf;
    EXPECT_EQ(buf.set_string(0, 0, "abc", Style{}), 0);
    buf.set_style(Rect{0, 0, 5, 5}, fg(red));
    EXPECT_TRUE(buf.lines().empty());
    EXPECT_EQ(buf.row_text(0), "");
}

// A cell is compared as bytes: however a symbol came to hold its text (longer text before,
// marks appended, a text cut at the capacity), it equals a symbol given that text at once.
TEST(Symbol, HoldsItsTextInPlaceAndComparesByIt) {
    Symbol sym;
    sym = "\xe4\xb8\xad";
    // Going from three bytes to one would leave two old bytes behind in the storage. They must not
    // count in the comparison, or equal cells would look changed.
    sym.assign('a');
    EXPECT_EQ(sym, Symbol("a"));
    EXPECT_TRUE(sym.append("\xcc\x81"));
    EXPECT_EQ(sym, Symbol("a\xcc\x81"));
    EXPECT_EQ(sym, "a\xcc\x81");

    // Appending keeps whole pieces only: what does not fit is left out.
    const std::string full = "e" + std::string(Symbol::capacity - 3, '.');  // two bytes short
    // One "e" and capacity - 3 dots make capacity - 2 bytes. The three-byte mark below is refused
    // whole, since part of it would be broken UTF-8, and the two-byte mark after it fills the
    // symbol exactly.
    sym = full;
    EXPECT_FALSE(sym.append("\xe2\x83\x9d"));
    EXPECT_EQ(sym, full);
    EXPECT_TRUE(sym.append("\xcc\x81"));
    EXPECT_EQ(sym.size(), Symbol::capacity);

    // Assigning keeps the first `capacity` bytes; clearing leaves the empty symbol.
    sym = std::string(Symbol::capacity + 5, 'x');
    EXPECT_EQ(sym, std::string(Symbol::capacity, 'x'));
    sym.clear();
    EXPECT_TRUE(sym.empty());
    EXPECT_EQ(sym, Symbol());

    Cell a, b;
    a.symbol = "ab";
    a.symbol = "c";
    b.symbol.assign('c');
    EXPECT_EQ(a, b);
    // Cells with the same text still differ when their colours do.
    b.fg = red;
    EXPECT_FALSE(a == b);
}

TEST(Buffer, ResetAndResizeBlankEveryCell) {
    Buffer buf(Rect{0, 0, 3, 1});
    buf.set_string(0, 0,
                   "\xe4\xb8\xad"
                   "a",
                   fg(red).with_bg(green));
    buf.reset();
    // Comparing with a default Cell checks colours and continuations too, which a row of spaces
    // would not show.
    for (const auto& cell : buf.content()) EXPECT_EQ(cell, Cell{});
    buf.resize(Rect{0, 0, 2, 2});
    EXPECT_EQ(buf.lines(), (Lines{"  ", "  "}));
}

}  // namespace
}  // namespace tickdeck::tui
