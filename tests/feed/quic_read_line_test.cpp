#include <cstring>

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

    boost::asio::awaitable<QuicStatus> read_exact(std::span<std::uint8_t> out) override {
        reads.push_back(out.size());
        if (bytes_.size() - position < out.size()) {
            position = bytes_.size();
            co_return QuicError{"the stream ended early"};
        }
        std::memcpy(out.data(), bytes_.data() + position, out.size());
        position += out.size();
        co_return std::nullopt;
    }

    std::vector<std::size_t> reads;
    std::size_t position = 0;

private:
    std::string bytes_;
};

struct LineCase {
    std::string name;
    std::string bytes;
    std::string line;   // expected line when `error` is empty
    std::string error;  // expected error
    std::size_t consumed;  // bytes taken from the stream
};

std::vector<LineCase> line_cases() {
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
        auto line = testing::run_coroutine(quic_read_line(stream));
        if (c.error.empty()) {
            ASSERT_TRUE(line.ok()) << line.error().message;
            EXPECT_EQ(*line, c.line);
        } else {
            ASSERT_FALSE(line.ok());
            EXPECT_EQ(line.error().message, c.error);
        }
        EXPECT_EQ(stream.position, c.consumed);
        for (auto size : stream.reads) ASSERT_EQ(size, 1u);
    }
}

}  // namespace
}  // namespace tickdeck
