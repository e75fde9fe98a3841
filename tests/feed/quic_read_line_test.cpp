/*
 * Runs quic_read_line and quic_read_message against a stream scripted from a string, so no network
 * is needed. Each case pairs the stream's bytes with the expected result or error text and with
 * the number of bytes taken, so a reader that takes too much fails even when its result is right.
 * Each case gets a fresh stream, but the message cases share one payload string, whose old text
 * and capacity carry over into the next read.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quic_client.hpp"
#include "quic_test_support.hpp"

namespace tickdeck {
namespace {

// A receiving side that hands out the given bytes, then fails as a stream that has ended.
// It records the size of every read.
class ScriptedStream : public QuicRecvSide {
public:
    explicit ScriptedStream(std::string bytes) : bytes_(std::move(bytes)) {}

    boost::asio::awaitable<void> read_exact(std::span<std::uint8_t> out) override {
        // Recorded before the length check, so a read that fails is counted too.
        reads.push_back(out.size());
        // `position` never passes the end, so this unsigned subtraction cannot wrap.
        if (bytes_.size() - position < out.size()) {
            // A short read still uses up what is left: a length of 10 followed by "short" ends at
            // 4 + 5 = 9 bytes taken.
            position = bytes_.size();
            throw QuicError("the stream ended early");
        }
        std::memcpy(out.data(), bytes_.data() + position, out.size());
        position += out.size();
        co_return;
    }

    std::vector<std::size_t> reads;
    std::size_t position = 0;

private:
    std::string bytes_;
};

struct LineCase {
    std::string name;
    std::string bytes;
    std::string line;      // expected line when `error` is empty
    std::string error;     // expected error
    std::size_t consumed;  // bytes taken from the stream
};

std::vector<LineCase> line_cases() {
    // The line feed does not count towards the limit. 4096 bytes and a line feed pass after 4097
    // reads; with one more 'x' the 4097th byte is not a line feed, so the line is refused there
    // and its own line feed stays unread.
    const std::string x4096(4096, 'x');
    return {
        {"a reply", "{\"status\":\"ok\"}\n", "{\"status\":\"ok\"}", "", 16},
        {"an empty line", "\n", "", "", 1},
        {"a carriage return stays", "ok\r\n", "ok\r", "", 4},
        {"only the first line is read", "first\nsecond\n", "first", "", 6},
        {"multibyte text", "caf\xc3\xa9 \"ok\"\n", "caf\xc3\xa9 \"ok\"", "", 11},
        {"exactly 4096 bytes", x4096 + "\n", x4096, "", 4097},
        {"4097 bytes", x4096 + "x\n", "", "Response too large", 4097},
        {"far too long", x4096 + x4096 + "\n", "", "Response too large", 4097},
        {"no line feed", "{\"status\":\"ok\"}", "", "read_line failed: the stream ended early", 15},
        {"nothing at all", "", "", "read_line failed: the stream ended early", 0},
        {"not UTF-8", "{\"s\":\"\xff\xfe\"}\n", "", "the reply line is not valid UTF-8", 11},
        {"a truncated character", "ok\xc3\n", "", "the reply line is not valid UTF-8", 4},
    };
}

TEST(QuicReadLine, ReadsOneLineAByteAtATime) {
    for (const auto& c : line_cases()) {
        SCOPED_TRACE(c.name);
        ScriptedStream stream(c.bytes);
        std::string line;
        const auto error = testing::thrown_text<QuicError>(
            [&] { line = testing::run_coroutine(quic_read_line(stream)); });
        EXPECT_EQ(error, c.error);
        // After a throw `line` was never assigned, so there is nothing to compare.
        if (c.error.empty()) {
            EXPECT_EQ(line, c.line);
        }
        EXPECT_EQ(stream.position, c.consumed);
        // A larger read could take bytes from beyond the line feed, which belong to whatever
        // follows the line.
        for (auto size : stream.reads) ASSERT_EQ(size, 1u);
    }
}

// Big-endian, highest byte first: 70'000 is 0x00011170 and gives 00 01 11 70. The braces build the
// string from four chars, so zero bytes are kept.
std::string be32(std::uint32_t n) {
    return {char(n >> 24), char(n >> 16 & 0xFF), char(n >> 8 & 0xFF), char(n & 0xFF)};
}

// A message stream: what the reader gives back and how much of the stream it took.
TEST(QuicReadMessage, ReadsTheLengthThenExactlyThatMuchAndRefusesALengthOverTheCapUnread) {
    struct Case {
        std::string name;
        std::string bytes;
        bool whole;           // a message came (false: over the cap, or the read threw)
        std::string payload;  // when whole
        std::string error;    // the text thrown, if any
        std::size_t consumed;
    };
    const std::string big(70'000, 'b');
    const std::vector<Case> cases = {
        {"a message", be32(5) + "hello", true, "hello", "", 9},
        {"an empty message", be32(0), true, "", "", 4},
        {"bytes after the message stay unread", be32(2) + "hi" + "more", true, "hi", "", 6},
        {"a message larger than the kept room", be32(70'000) + big, true, big, "", 70'004},
        {"the cap itself", be32(2'000'000) + std::string(2'000'000, 'c'), true,
         std::string(2'000'000, 'c'), "", 2'000'004},
        {"over the cap: only the length is read", be32(2'000'001) + "x", false, "", "", 4},
        {"the largest length", be32(0xFFFFFFFF), false, "", "", 4},
        {"cut in the length", std::string("\0\0", 2), false, "", "the stream ended early", 2},
        {"cut in the payload", be32(10) + "short", false, "", "the stream ended early", 9},
    };
    // Starts non-empty so that a reader that appends, or leaves the text alone for a length of 0,
    // fails.
    std::string payload = "left from the last message";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedStream stream(c.bytes);
        // Stays false when the read throws, which is what the cut-off cases expect.
        bool whole = false;
        const auto error = testing::thrown_text<QuicError>(
            [&] { whole = testing::run_coroutine(quic_read_message(stream, payload)); });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(whole, c.whole);
        if (c.whole) {
            EXPECT_EQ(payload, c.payload);
        }
        EXPECT_EQ(stream.position, c.consumed);
    }
    // The room a large message grew is not kept for the small ones after it.
    ScriptedStream large(be32(70'000) + big);
    ASSERT_TRUE(testing::run_coroutine(quic_read_message(large, payload)));
    // Without this the last check would prove nothing, as the capacity might never have passed 64
    // KiB (65,536 bytes).
    ASSERT_GT(payload.capacity(), 64u * 1024);
    ScriptedStream small(be32(2) + "ok");
    ASSERT_TRUE(testing::run_coroutine(quic_read_message(small, payload)));
    EXPECT_LE(payload.capacity(), 64u * 1024);
}

}  // namespace
}  // namespace tickdeck
