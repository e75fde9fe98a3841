/*
 * Pins the exact escape bytes that drawing a frame sends to a terminal. The WriteDiff tests
 * compare two buffers directly, while the Terminal tests pass a fill function to draw() and read
 * what reached the backend. Terminal owns its backend, so tests that change the size, make a write
 * fail or look at the output after release go through a state object held jointly with the test.
 * Written bytes pile up there, so a test clears them after the frames that only set the scene.
 */
#include "tui/terminal.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tickdeck::tui {
namespace {

const Color red = Color::indexed(1);
const Color green = Color::indexed(2);
const Color stripe = Color::rgb(20, 20, 28);

// Counts matches that do not overlap, since each search resumes just past the last match. The
// needle must not be empty, or the search would never advance.
std::size_t count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = haystack.find(needle); pos != std::string::npos;
         pos = haystack.find(needle, pos + needle.size()))
        ++n;
    return n;
}

// The number of cursor moves (ESC [ row ; col H) in the bytes.
std::size_t cursor_moves(const std::string& bytes) {
    std::size_t n = 0;
    // Written as i + 1 < size() because size() - 1 would wrap round on an empty string.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != '\x1b' || bytes[i + 1] != '[') continue;
        // Skips the parameters to reach the final byte. "\x1b[3;9H" stops at 'H' and counts;
        // "\x1b[38;5;2m" stops at 'm' and "\x1b[?25l" at '?', so neither does.
        std::size_t j = i + 2;
        while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) ++j;
        if (j < bytes.size() && bytes[j] == 'H') ++n;
    }
    return n;
}

// A backend whose bytes and size outlive the terminal, and which can be told to fail.
struct SharedState {
    std::string written;
    // An empty value plays a terminal whose size cannot be read.
    std::optional<Size> size = Size{4, 2};
    bool fail = false;
};

class SharedBackend : public Backend {
public:
    explicit SharedBackend(std::shared_ptr<SharedState> s) : s_(std::move(s)) {}
    void write(std::string_view bytes) override {
        // Throws before appending, so a failed write leaves no trace in the recorded bytes.
        if (s_->fail) throw std::runtime_error("device gone");
        s_->written.append(bytes);
    }
    std::optional<Size> size() override { return s_->size; }

private:
    std::shared_ptr<SharedState> s_;
};

struct DiffCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*draw)(Buffer&);
    std::string bytes;
};

void red_then_default(Buffer& b) {
    // The second span has the default style, so both colours must be undone. That leaves the style
    // at its default, which is why the expected bytes end without a reset.
    b.set_line(0, 0, Line{{"a", fg(red).with_bg(red)}, {"b", Style{}}});
}

TEST(WriteDiff, SendsOnlyWhatChanged) {
    // Expected positions are one-based with the row first: the cell at x = 2, y = 1 is reached
    // with "\x1b[2;3H".
    const std::vector<DiffCase> cases = {
        {"nothing changed", [](Buffer&) {}, ""},
        {"a default cell needs no style", [](Buffer& b) { b.set_string(2, 1, "x", Style{}); },
         "\x1b[2;3Hx"},
        {"palette and 24-bit colours, reset at the end",
         [](Buffer& b) { b.set_string(0, 0, "x", fg(green).with_bg(stripe)); },
         "\x1b[1;1H\x1b[38;5;2m\x1b[48;2;20;20;28mx\x1b[0m"},
        {"a run needs one move and one style",
         [](Buffer& b) { b.set_string(1, 0, "abc", fg(red)); }, "\x1b[1;2H\x1b[38;5;1mabc\x1b[0m"},
        {"back to the default colour is an explicit reset", red_then_default,
         "\x1b[1;1H\x1b[38;5;1m\x1b[48;5;1ma\x1b[39m\x1b[49mb"},
        {"removing a modifier resets and sends the colours again",
         [](Buffer& b) {
             // Bold goes away at the second cell. The full reset that drops it also drops the red,
             // so the red has to be sent again although it is the same in both cells.
             b.set_line(0, 0, Line{{"a", fg(red).with(Modifier::Bold)}, {"b", fg(red)}});
         },
         "\x1b[1;1H\x1b[1m\x1b[38;5;1ma\x1b[0m\x1b[38;5;1mb\x1b[0m"},
        {"adding a modifier keeps the colours",
         [](Buffer& b) {
             b.set_line(0, 0, Line{{"a", fg(red)}, {"b", fg(red).with(Modifier::Underlined)}});
         },
         "\x1b[1;1H\x1b[38;5;1ma\x1b[4mb\x1b[0m"},
        {"a wide character moves the cursor two cells",
         [](Buffer& b) {
             // The wide character fills cells 0 and 1, so 'x' lands in cell 2. The cursor is
             // already there after the first character, and no second move is expected.
             b.set_string(0, 0,
                          "\xe4\xb8\xad"
                          "x",
                          Style{});
         },
         "\x1b[1;1H\xe4\xb8\xad"
         "x"},
        {"a gap needs a second move",
         [](Buffer& b) {
             // Cells 1 and 2 stay blank and are not sent, so after 'a' the cursor stands in column
             // 2 while 'b' belongs in column 4.
             b.set_string(0, 0, "a", Style{});
             b.set_string(3, 0, "b", Style{});
         },
         "\x1b[1;1Ha\x1b[1;4Hb"},
        {"a new row needs a move",
         [](Buffer& b) {
             b.set_string(3, 0, "a", Style{});
             b.set_string(0, 1, "b", Style{});
         },
         "\x1b[1;4Ha\x1b[2;1Hb"},
        {"a control character set by hand is sent as a blank",
         [](Buffer& b) {
             // Writing to the symbol directly bypasses set_string. ESC and U+009B, which can both
             // start a control sequence, must each come out as one space, while the two letters in
             // a single cell pass through whole.
             b.at(0, 0).symbol = "\x1b";
             b.at(1, 0).symbol = "\xc2\x9b";
             b.at(2, 0).symbol = "ok";
         },
         "\x1b[1;1H  ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Buffer prev(Rect{0, 0, 4, 2});
        Buffer next(Rect{0, 0, 4, 2});
        c.draw(next);
        std::string out;
        write_diff(prev, next, out);
        // Comparing the printed forms keeps raw escapes out of the failure message, where they
        // would act on the terminal that shows it.
        EXPECT_EQ(testing::PrintToString(out), testing::PrintToString(c.bytes));
    }
}

TEST(WriteDiff, OverwritingAWideCharacterRewritesItsSecondHalf) {
    Buffer prev(Rect{0, 0, 3, 1});
    prev.set_string(0, 0, "\xe4\xb8\xad", Style{});
    Buffer next(Rect{0, 0, 3, 1});
    // The new 'b' falls on the cell that held the second half of the wide character, so both cells
    // must be sent, in one run.
    next.set_string(0, 0, "ab", Style{});
    std::string out;
    write_diff(prev, next, out);
    EXPECT_EQ(out, "\x1b[1;1Hab");
}

TEST(WriteDiff, APreviousBufferOfAnotherSizeCountsAsBlank) {
    Buffer prev(Rect{0, 0, 2, 1});
    // If the old cells were compared in spite of the size, the 'z' at x = 0 would have to be
    // erased. The expected bytes hold only the 'q'.
    prev.set_string(0, 0, "zz", Style{});
    Buffer next(Rect{0, 0, 3, 1});
    next.set_string(1, 0, "q", Style{});
    std::string out;
    write_diff(prev, next, out);
    EXPECT_EQ(out, "\x1b[1;2Hq");
}

TEST(Terminal, FirstFrameClearsHidesTheCursorAndPaints) {
    auto backend = std::make_unique<TestBackend>(Size{4, 2});
    // The reference is taken before the pointer moves into the terminal. The move hands over
    // ownership and leaves the object where it is, so it stays valid while the terminal keeps it.
    TestBackend& tb = *backend;
    Terminal term(std::move(backend));
    term.draw([](Buffer& b) { b.set_string(0, 1, "hi", fg(red)); });
    EXPECT_EQ(testing::PrintToString(tb.take()),
              testing::PrintToString(
                  std::string("\x1b[?25l\x1b[0m\x1b[2J\x1b[2;1H\x1b[38;5;1mhi\x1b[0m")));
    EXPECT_EQ(term.size(), (Size{4, 2}));
}

TEST(Terminal, IdleFrameWritesNothingAndOneCellChangeIsShort) {
    auto backend = std::make_unique<TestBackend>(Size{20, 5});
    TestBackend& tb = *backend;
    Terminal term(std::move(backend));
    std::string sym = "ABC";
    std::string price = "12.50";
    // Captures by reference, so changing sym or price below changes what the same fill draws next.
    const auto fill = [&](Buffer& b) {
        b.set_string(0, 0, "Sym Last", Style{}.with(Modifier::Bold));
        b.set_string(0, 2, sym + " " + price, fg(green));
    };
    term.draw(fill);
    tb.take();
    term.draw(fill);
    EXPECT_EQ(tb.take(), "");
    price = "12.51";
    term.draw(fill);
    // In "ABC 12.50" the last digit has index 8, hence column 9, and y = 2 is row 3. Only that
    // digit is sent.
    EXPECT_EQ(tb.take(), "\x1b[3;9H\x1b[38;5;2m1\x1b[0m");
    // A run of adjacent changes: one move.
    sym = "XYZ";
    term.draw(fill);
    const std::string bytes = tb.take();
    EXPECT_EQ(cursor_moves(bytes), 1u) << testing::PrintToString(bytes);
    EXPECT_EQ(bytes, "\x1b[3;1H\x1b[38;5;2mXYZ\x1b[0m");
}

// Every frame is drawn on blank cells, whatever the frames before it held: a cell drawn
// once and then no more is erased once and then left alone.
TEST(Terminal, EachFrameStartsFromBlankCells) {
    auto backend = std::make_unique<TestBackend>(Size{4, 2});
    TestBackend& tb = *backend;
    Terminal term(std::move(backend));
    const auto base = [](Buffer& b) { b.set_string(0, 0, "ab", Style{}); };
    term.draw([&](Buffer& b) {
        base(b);
        b.set_string(1, 1, "\xe4\xb8\xad", fg(red).with_bg(green).with(Modifier::Bold));
    });
    tb.take();
    // Only the first of these frames has anything to erase. Bytes from the other two would
    // lengthen the output and fail the comparison.
    for (int frame = 0; frame < 3; ++frame) term.draw(base);
    EXPECT_EQ(testing::PrintToString(tb.take()),
              testing::PrintToString(std::string("\x1b[2;2H  ")));  // both halves
}

TEST(Terminal, NewSizeClearsAndRepaints) {
    auto state = std::make_shared<SharedState>();
    Terminal term(std::make_unique<SharedBackend>(state));
    const auto fill = [](Buffer& b) { b.set_string(0, 0, "ab", Style{}); };
    term.draw(fill);
    state->written.clear();
    state->size = Size{6, 3};
    term.draw(fill);
    // The content is the same as before, yet all of it is sent again after the clear. The cursor
    // is still hidden from the first frame, so that sequence is absent.
    EXPECT_EQ(state->written, "\x1b[0m\x1b[2J\x1b[1;1Hab");
    EXPECT_EQ(term.size(), (Size{6, 3}));
}

TEST(Terminal, UnreadableSizeKeepsTheLastOne) {
    auto state = std::make_shared<SharedState>();
    Terminal term(std::make_unique<SharedBackend>(state));
    Rect seen{};
    term.draw([&](Buffer& b) { seen = b.area(); });
    state->size.reset();
    state->written.clear();
    // The frame keeps the 4 by 2 area and draws nothing, so a clear caused by the unreadable size
    // would show up as bytes.
    term.draw([&](Buffer& b) { seen = b.area(); });
    EXPECT_EQ(seen, (Rect{0, 0, 4, 2}));
    EXPECT_EQ(state->written, "");
}

TEST(Terminal, TellsWhetherTheSizeOfTheLastFrameWasRead) {
    auto state = std::make_shared<SharedState>();
    state->size.reset();
    Terminal term(std::make_unique<SharedBackend>(state));
    EXPECT_EQ(term.last_read_size(), std::nullopt);  // unreadable at construction
    state->size = Size{6, 3};
    term.draw([](Buffer&) {});
    EXPECT_EQ(term.last_read_size(), (Size{6, 3}));
    state->size.reset();
    // From here the two accessors differ: size() still gives the size drawn at, while
    // last_read_size() is empty.
    term.draw([](Buffer&) {});
    EXPECT_EQ(term.last_read_size(), std::nullopt);  // drawn at the last size, but not read now
    EXPECT_EQ(term.size(), (Size{6, 3}));
    state->size = Size{8, 5};
    term.draw([](Buffer&) {});
    EXPECT_EQ(term.last_read_size(), (Size{8, 5}));
}

TEST(Terminal, AFailedWriteMakesTheNextFrameStartAfresh) {
    auto state = std::make_shared<SharedState>();
    Terminal term(std::make_unique<SharedBackend>(state));
    const auto fill = [](Buffer& b) { b.set_string(0, 0, "ab", Style{}); };
    term.draw(fill);
    state->fail = true;
    EXPECT_THROW(term.draw([](Buffer& b) { b.set_string(0, 0, "cd", Style{}); }),
                 std::runtime_error);
    state->fail = false;
    state->written.clear();
    // Draws the same "ab" as the last frame that got out. A diff against that frame would send
    // nothing, so the clear and repaint show that it is no longer relied on.
    term.draw(fill);
    EXPECT_EQ(state->written, "\x1b[0m\x1b[2J\x1b[1;1Hab");
}

TEST(Terminal, AFillThatThrowsLeavesTheScreenConsistent) {
    auto state = std::make_shared<SharedState>();
    Terminal term(std::make_unique<SharedBackend>(state));
    term.draw([](Buffer& b) { b.set_string(0, 0, "ab", Style{}); });
    state->written.clear();
    EXPECT_THROW(term.draw([](Buffer& b) {
        b.set_string(0, 0, "zz", Style{});
        b.set_string(0, 1, "yy", bg(red));
        throw std::runtime_error("no");
    }),
                 std::runtime_error);
    EXPECT_EQ(state->written, "");
    term.draw([](Buffer& b) { b.set_string(0, 0, "ac", Style{}); });
    // The diff is against "ab", the last completed frame. Had the abandoned cells counted, 'a'
    // would be sent again and "yy" erased.
    EXPECT_EQ(state->written, "\x1b[1;2Hc");
}

TEST(Terminal, CursorHiddenOnceAndShownOnRelease) {
    auto state = std::make_shared<SharedState>();
    {
        Terminal term(std::make_unique<SharedBackend>(state));
        EXPECT_EQ(state->written, "");  // nothing before the first frame
        term.draw([](Buffer&) {});
        term.draw([](Buffer& b) { b.set_string(0, 0, "a", Style{}); });
        EXPECT_EQ(count(state->written, "\x1b[?25l"), 1u);
        EXPECT_EQ(count(state->written, "\x1b[?25h"), 0u);
    }
    EXPECT_EQ(count(state->written, "\x1b[?25h"), 1u);
    EXPECT_TRUE(state->written.ends_with("\x1b[?25h"));
}

TEST(Terminal, ShowCursorOnceThenReleaseAddsNothing) {
    auto state = std::make_shared<SharedState>();
    {
        Terminal term(std::make_unique<SharedBackend>(state));
        term.show_cursor();  // never hidden: nothing to show
        EXPECT_EQ(state->written, "");
        term.draw([](Buffer&) {});
        term.show_cursor();
        // The cursor is already shown, so neither this call nor the release may write the sequence
        // again.
        term.show_cursor();
    }
    EXPECT_EQ(count(state->written, "\x1b[?25h"), 1u);
}

TEST(Terminal, ReleaseReportsAFailureToShowTheCursor) {
    auto state = std::make_shared<SharedState>();
    testing::internal::CaptureStderr();
    {
        Terminal term(std::make_unique<SharedBackend>(state));
        term.draw([](Buffer&) {});
        // Stays set until the scope ends, so the release fails as well. The failed call leaves the
        // cursor counted as hidden, the release tries again, and its error goes to standard error
        // instead of being thrown.
        state->fail = true;
        EXPECT_THROW(term.show_cursor(), std::runtime_error);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to show the cursor: device gone\n");
}

TEST(Terminal, ReleaseBeforeAnyFrameWritesNothing) {
    auto state = std::make_shared<SharedState>();
    auto term = std::make_unique<Terminal>(std::make_unique<SharedBackend>(state));
    // Destroys a terminal that never drew and so never hid the cursor.
    term.reset();
    EXPECT_EQ(state->written, "");
}

}  // namespace
}  // namespace tickdeck::tui
