/*
 * Feeds terminal input bytes to the decoder and compares the key, mouse and focus events that come
 * out. InputDecoder collects bytes with feed and hands out events with next, both given the time
 * by the caller, so the tests choose the clock and never wait. A table of sequences is decoded
 * whole and byte by byte, and decode_event is checked alone for its three answers: complete, drop
 * or need more. The later tests cover the wait that tells the Esc key from the start of a
 * sequence, recovery after broken input, and random bytes split at random places.
 */
#include "input.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace tickdeck::tui {

// Readable events in failure messages (GoogleTest finds them beside the types).
static void PrintTo(const KeyEvent& k, std::ostream* os) {
    *os << "Key{code=" << int(k.code) << " ch=U+" << std::hex << std::uint32_t(k.ch) << std::dec
        << " fn=" << int(k.fn) << " mods=" << int(k.modifiers) << "}";
}
// The casts to int keep eight-bit values readable, since a stream would print them as characters.
static void PrintTo(const MouseEvent& m, std::ostream* os) {
    *os << "Mouse{kind=" << int(m.kind) << " button=" << int(m.button) << " at=" << m.column << ","
        << m.row << " mods=" << int(m.modifiers) << "}";
}
static void PrintTo(const FocusEvent& f, std::ostream* os) {
    *os << (f.gained ? "FocusGained" : "FocusLost");
}

namespace {

using namespace std::chrono_literals;
using Events = std::vector<Event>;
// A fixed start time; the tests add to it, so time limits can be met to the millisecond.
const InputClock::time_point t0{};

KeyEvent fkey(std::uint8_t n, std::uint8_t mods = NoModifier) {
    KeyEvent k = key(KeyCode::F, mods);
    k.fn = n;
    return k;
}

// Columns and rows count from 0 here, while the reports in the table count from 1: "10;5" becomes
// column 9, row 4.
MouseEvent mouse(MouseEvent::Kind kind, std::uint8_t button, std::uint16_t col, std::uint16_t row,
                 std::uint8_t mods = NoModifier) {
    return MouseEvent{kind, button, col, row, mods};
}

// Feeds `bytes` at t0, in one piece or one byte at a time, then takes every event, the
// Esc time-out included.
Events decode(const std::string& bytes, bool byte_at_a_time) {
    InputDecoder d;
    if (byte_at_a_time) {
        // The bytes all arrive at the same time, so the Esc wait cannot run out between two of
        // them and splitting alone must not change the events.
        for (char c : bytes) d.feed(std::string_view(&c, 1), t0);
    } else {
        d.feed(bytes, t0);
    }
    // One second is well past the wait, so an Esc or a sequence cut short is settled and not left
    // pending.
    Events out;
    while (auto e = d.next(t0 + 1s)) out.push_back(*e);
    return out;
}

struct Case {
    std::string bytes;
    Events events;
};

using K = KeyCode;
using MK = MouseEvent::Kind;

// The second parameter of a key is 1 plus its modifier bits (Shift 1, Alt 2, Control 4, Super 8):
// 5 gives Control, 8 gives the first three. In a mouse code, 4 is Shift, 16 Control, 32 motion and
// 64 the wheel, so 20 is a left press with Control and Shift. The urxvt form adds 32 to the code,
// and X10 adds 32 to all three bytes: "*" is 42, less 32 and the 1-based start gives column 9, and
// byte 255 gives 222.
const std::vector<Case> cases = {
    // characters and control characters
    {"a", {char_key(U'a')}},
    {"Q", {char_key(U'Q')}},
    {"\xc3\xa9", {char_key(U'\u00e9')}},
    {"\xe4\xb8\xad", {char_key(U'\u4e2d')}},
    {"\xf0\x9f\x98\x80", {char_key(U'\U0001F600')}},
    {std::string(1, '\0'), {char_key(U' ', Control)}},
    {"\x01", {char_key(U'a', Control)}},
    {"\x03", {char_key(U'c', Control)}},
    {"\x1a", {char_key(U'z', Control)}},
    {"\x1c", {char_key(U'\\', Control)}},
    {"\x09", {key(K::Tab)}},
    {"\x0d", {key(K::Enter)}},
    {"\x0a", {key(K::Enter)}},
    {"\x7f", {key(K::Backspace)}},
    {"\x08", {key(K::Backspace)}},
    {"\x1b", {key(K::Esc)}},
    {"\x1b\x1b", {key(K::Esc), key(K::Esc)}},
    // Alt with a key
    {"\x1bx", {char_key(U'x', Alt)}},
    {"\x1b\x03", {char_key(U'c', Alt | Control)}},
    {"\x1b\xc3\xa9", {char_key(U'\u00e9', Alt)}},
    {"\x1b\x7f", {key(K::Backspace, Alt)}},
    {"\x1b\x0d", {key(K::Enter, Alt)}},
    // CSI and SS3 keys
    {"\x1b[A", {key(K::Up)}},
    {"\x1b[B", {key(K::Down)}},
    {"\x1b[C", {key(K::Right)}},
    {"\x1b[D", {key(K::Left)}},
    {"\x1b[H", {key(K::Home)}},
    {"\x1b[F", {key(K::End)}},
    {"\x1bOA", {key(K::Up)}},
    {"\x1bOD", {key(K::Left)}},
    {"\x1bOH", {key(K::Home)}},
    {"\x1bOF", {key(K::End)}},
    {"\x1bOP", {fkey(1)}},
    {"\x1bOS", {fkey(4)}},
    {"\x1b[1;5A", {key(K::Up, Control)}},
    {"\x1b[1;2B", {key(K::Down, Shift)}},
    {"\x1b[1;3C", {key(K::Right, Alt)}},
    {"\x1b[1;8D", {key(K::Left, Shift | Alt | Control)}},
    {"\x1b[1;9H", {key(K::Home, Super)}},
    {"\x1b[1~", {key(K::Home)}},
    {"\x1b[2~", {key(K::Insert)}},
    {"\x1b[3~", {key(K::Delete)}},
    {"\x1b[4~", {key(K::End)}},
    {"\x1b[5~", {key(K::PageUp)}},
    {"\x1b[6~", {key(K::PageDown)}},
    {"\x1b[7~", {key(K::Home)}},
    {"\x1b[8~", {key(K::End)}},
    {"\x1b[5;5~", {key(K::PageUp, Control)}},
    {"\x1b[3;2~", {key(K::Delete, Shift)}},
    {"\x1b[11~", {fkey(1)}},
    {"\x1b[15~", {fkey(5)}},
    {"\x1b[17~", {fkey(6)}},
    {"\x1b[21~", {fkey(10)}},
    {"\x1b[23~", {fkey(11)}},
    {"\x1b[24~", {fkey(12)}},
    {"\x1b[24;5~", {fkey(12, Control)}},
    {"\x1b[1;2P", {fkey(1, Shift)}},
    {"\x1b[[A", {fkey(1)}},
    {"\x1b[[E", {fkey(5)}},
    {"\x1b[Z", {key(K::BackTab, Shift)}},
    // mouse reports
    {"\x1b[<0;10;5M", {mouse(MK::Down, 0, 9, 4)}},
    {"\x1b[<0;10;5m", {mouse(MK::Up, 0, 9, 4)}},
    {"\x1b[<2;1;1M", {mouse(MK::Down, 2, 0, 0)}},
    {"\x1b[<1;300;200M", {mouse(MK::Down, 1, 299, 199)}},
    {"\x1b[<32;3;4M", {mouse(MK::Drag, 0, 2, 3)}},
    {"\x1b[<35;3;4M", {mouse(MK::Moved, 0, 2, 3)}},
    {"\x1b[<64;1;1M", {mouse(MK::ScrollUp, 0, 0, 0)}},
    {"\x1b[<65;1;1M", {mouse(MK::ScrollDown, 0, 0, 0)}},
    {"\x1b[<20;2;2M", {mouse(MK::Down, 0, 1, 1, Control | Shift)}},
    {"\x1b[<0;0;0M", {mouse(MK::Down, 0, 0, 0)}},   // zero coordinates do not wrap
    {"\x1b[32;10;5M", {mouse(MK::Down, 0, 9, 4)}},  // urxvt
    {"\x1b[35;10;5M", {mouse(MK::Up, 0, 9, 4)}},
    {"\x1b[96;1;1M", {mouse(MK::ScrollUp, 0, 0, 0)}},
    {"\x1b[M !!", {mouse(MK::Down, 0, 0, 0)}},  // X10
    {"\x1b[M#*%", {mouse(MK::Up, 0, 9, 4)}},
    {"\x1b[M\x60!!", {mouse(MK::ScrollUp, 0, 0, 0)}},
    {"\x1b[M \xff\xff", {mouse(MK::Down, 0, 222, 222)}},
    // focus; paste markers are unknown sequences, since bracketed paste is never enabled
    {"\x1b[I", {FocusEvent{true}}},
    {"\x1b[O", {FocusEvent{false}}},
    {"\x1b[200~q", {char_key(U'q')}},
    {"\x1b[200~hi\x1b[201~", {char_key(U'h'), char_key(U'i')}},
    {"\x1b[200~\x1b[200~\x03", {char_key(U'c', Control)}},
    {"\x1b[200~\x1b", {key(K::Esc)}},
    // several events in a row
    {"ab\x1b[Ac\x1b[<0;1;1m",
     {char_key(U'a'), char_key(U'b'), key(K::Up), char_key(U'c'), mouse(MK::Up, 0, 0, 0)}},
    // garbage: dropped, and what follows it still decodes
    {"\xff", {}},
    {"\x80"
     "ab",
     {char_key(U'a'), char_key(U'b')}},
    {"\xe4\xb8"
     "a",
     {char_key(U'a')}},
    {"\xc0\xaf", {}},
    {"\xc2\x9b", {}},  // C1 CSI as a character
    {"\x1b\xff", {key(K::Esc)}},
    {"\x1b[?1;2c", {}},  // a device reply
    {"\x1b[>0;1;2c", {}},
    {"\x1b[5;5;5;5;5~", {}},
    {"\x1b[99~", {}},
    {"\x1b[201~", {}},
    {"\x1b[12$x", {}},
    {"\x1b[1;2;3A", {}},
    {"\x1b[<0;1M", {}},
    {"\x1b[<0;1;1x", {}},
    {"\x1b[<128;1;1M", {}},
    {"\x1b[1\x01", {char_key(U'a', Control)}},  // broken off: the breaking byte counts
    {"\x1bO\x1b[A", {key(K::Up)}},
    {"\x1bOz", {}},
    {"\x1b[[z", {char_key(U'z')}},
    {"\x1b[M\x01!!", {}},
    {"\x1b[99999999999;99999999999A", {key(K::Up, Alt | Control | Super | Meta)}},
};

// A byte-by-byte failure with a good whole decode points to state kept between feeds and not to
// the sequence itself.
TEST(InputDecoder, DecodesEachSequenceWholeOrByteByByte) {
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(decode(c.bytes, false), c.events);
        EXPECT_EQ(decode(c.bytes, true), c.events) << "fed one byte at a time";
    }
}

TEST(InputDecoder, DecodeEventFollowsTheThreeWayContract) {
    using S = DecodeResult::Status;
    struct Step {
        std::string bytes;
        bool at_end;
        S status;
        std::size_t length;
    };
    // A timed-out "\x1b[1;5" is complete with length 1: only the Esc is consumed, and the bytes
    // after it are decoded again as plain characters. With an "A" the same start is a full
    // sequence of 6 bytes, and the "x" is left for the next call. Dropped input has a length too,
    // as the caller must skip it to get on.
    const std::vector<Step> steps = {
        {"", false, S::NeedMore, 0},
        {"\x1b", false, S::NeedMore, 0},
        {"\x1b", true, S::Complete, 1},
        {"\x1b[1;5", false, S::NeedMore, 0},
        {"\x1b[1;5", true, S::Complete, 1},
        {"\x1b[1;5Ax", false, S::Complete, 6},
        {"\xe4\xb8", false, S::NeedMore, 0},
        {"\xe4\xb8", true, S::NeedMore, 0},  // only escape sequences time out
        {"\xff"
         "a",
         false, S::Drop, 1},
        {"\x1b[?25h", false, S::Drop, 6},
        {"\x1b[M ", false, S::NeedMore, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::PrintToString(s.bytes) + (s.at_end ? " at end" : ""));
        const DecodeResult r = decode_event(s.bytes, s.at_end);
        EXPECT_EQ(r.status, s.status);
        // The length is not checked for NeedMore, because nothing has been consumed yet.
        if (s.status != S::NeedMore) {
            EXPECT_EQ(r.length, s.length);
        }
    }
}

TEST(InputDecoder, LoneEscIsTheEscKeyAfterFiftyMilliseconds) {
    InputDecoder d;
    d.feed("\x1b", t0);
    // The deadline tells an event loop how long it may sleep before it must ask again; without it
    // a lone Esc would be noticed only at the next key press.
    EXPECT_EQ(d.deadline(), t0 + 50ms);
    EXPECT_FALSE(d.next(t0 + 49ms).has_value());
    // The limit is inclusive: at 49 ms the Esc is still held back, at 50 ms it is a key.
    EXPECT_EQ(d.next(t0 + 50ms), Event{key(KeyCode::Esc)});
    // Once the Esc is taken nothing is pending, so there is no time to wake up for.
    EXPECT_FALSE(d.deadline().has_value());
    EXPECT_FALSE(d.next(t0 + 1s).has_value());
}

TEST(InputDecoder, TheWaitCountsFromTheLastByte) {
    InputDecoder d;
    d.feed("\x1b", t0);
    // This byte moves the limit from 50 ms to 80 ms, 50 ms after its own arrival, so a slow
    // connection does not split a sequence whose bytes keep coming.
    d.feed("[", t0 + 30ms);
    EXPECT_FALSE(d.next(t0 + 79ms).has_value());
    EXPECT_EQ(d.next(t0 + 80ms), Event{key(KeyCode::Esc)});
    // The "[" is no longer part of a sequence once the Esc before it has been given out, and comes
    // at once as a key of its own.
    EXPECT_EQ(d.next(t0 + 80ms), Event{char_key(U'[')});
}

TEST(InputDecoder, ByteWithinTheWaitMakesAltAndAfterItTwoKeys) {
    InputDecoder quick;
    quick.feed("\x1b", t0);
    // At 49 ms the Esc is still open, so both bytes join into one event.
    quick.feed("x", t0 + 49ms);
    EXPECT_EQ(quick.next(t0 + 49ms), Event{char_key(U'x', Alt)});

    InputDecoder slow;  // nobody asked in between: the late byte still finds the Esc key done
    slow.feed("\x1b", t0);
    // The time given to feed counts as well: the old Esc has to be settled before "x" is added, or
    // the two would join as Alt with "x" just because next was not called in time.
    slow.feed("x", t0 + 50ms);
    EXPECT_EQ(slow.next(t0 + 50ms), Event{key(KeyCode::Esc)});
    EXPECT_EQ(slow.next(t0 + 50ms), Event{char_key(U'x')});
}

// The decoder has no mode to be stuck in: after any input and a pause, "q" is "q".
TEST(InputDecoder, AKeyAfterAPauseIsItselfWhateverCameBefore) {
    // Sequences broken off at different stages, characters cut short, an Esc run one byte below
    // the limit, and a long run of parameters.
    const std::vector<std::string> befores = {
        "\x1b[200~",
        "\x1b[200~abc",
        "\x1b[201~",
        "\x1b[",
        "\x1b[1;",
        "\x1b[<0;1",
        "\x1b[M",
        "\x1b[M!",
        "\x1bO",
        "\x1b[[",
        "\xe4\xb8",
        "\xf0\x9f\x98",
        "\x1b\xe4",
        std::string(max_sequence_bytes - 1, '\x1b'),
        "\x1b[" + std::string(100, '1'),
    };
    for (const auto& before : befores) {
        SCOPED_TRACE(testing::PrintToString(before));
        InputDecoder d;
        d.feed(before, t0);
        // This drains what is ready before the wait is over, leaving the unfinished rest pending
        // as in a running program.
        while (d.next(t0 + 1ms)) {
        }
        const auto later = t0 + InputDecoder::esc_timeout + 1ms;
        // Now escape sequences time out. A character cut short such as "\xe4\xb8" does not, so it
        // may still be pending when "q" arrives, and must then be dropped without taking the "q"
        // with it.
        while (d.next(later)) {
        }
        d.feed("q", later);
        EXPECT_EQ(d.next(later), Event{char_key(U'q')});
        // Nothing from the old input may turn up after the key.
        EXPECT_FALSE(d.next(later + 1s).has_value());
    }
}

TEST(InputDecoder, OverlongSequencesAreCutAndLeaveNothingBehind) {
    // With 203 bytes this is beyond what the decoder holds for one sequence. Read as one, the
    // final "A" would be the Up key; since the sequence is cut, the "A" comes out as a character.
    const std::string long_csi = "\x1b[" + std::string(200, '1') + "A";
    const Events whole = decode(long_csi, false);
    EXPECT_EQ(decode(long_csi, true), whole);
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(whole.back(), Event{char_key(U'A')});
    InputDecoder d;
    // No final byte has come yet, so without a limit all 150 bytes would be waiting. The bound
    // must hold right after feed, before next is called.
    d.feed(long_csi.substr(0, 150), t0);
    EXPECT_LT(d.pending_bytes(), max_sequence_bytes);
}

// Random bytes rich in the characters sequences are made of: no crash, bounded pending
// bytes, and the same events however the bytes are split.
TEST(InputDecoder, RandomInputIsSafeAndSplitIndependent) {
    // The fixed seed gives the same generator output on each run, so a failure can be repeated.
    std::mt19937 rng(20240611);
    // A byte listed several times is picked more often, which makes sequence starts frequent. The
    // zero byte is added separately because a plain literal would end at it.
    const std::string alphabet =
        std::string(
            "\x1b\x1b\x1b[[[O<;;;0123456789~MmAHZIP\x7f\x01\r\xc3\xa9\xe4\xb8\xad\x80\xff ") +
        std::string(1, '\0') + "\x1b[200~\x1b[201~";
    // Both ends of the range are included, hence the size less one.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> any_byte(0, 255);
    std::uniform_int_distribution<std::size_t> chunk(1, 9);
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        const std::size_t n = 1 + rng() % 400;
        for (std::size_t i = 0; i < n; ++i) {
            // About one byte in five can have any value; the others come from the alphabet, so
            // that real sequences form often enough.
            bytes.push_back(rng() % 5 == 0 ? static_cast<char>(any_byte(rng))
                                           : alphabet[pick(rng)]);
        }
        const Events whole = decode(bytes, false);
        InputDecoder d;
        Events split;
        for (std::size_t i = 0; i < bytes.size();) {
            // Pieces are 1 to 9 bytes, the last cut to what is left, so sequences and characters
            // are split at varying places.
            const std::size_t k = std::min(chunk(rng), bytes.size() - i);
            d.feed(std::string_view(bytes).substr(i, k), t0);
            ASSERT_LT(d.pending_bytes(), max_sequence_bytes);
            i += k;
        }
        while (auto e = d.next(t0 + 1s)) split.push_back(*e);
        // The first mismatch ends the test and prints the input, which can then be added to the
        // table above.
        ASSERT_EQ(split, whole) << testing::PrintToString(bytes);
    }
}

}  // namespace
}  // namespace tickdeck::tui
