// Feeds arbitrary bytes to the QUIC client as the server's reply on the control stream, the
// stream ending after them, and checks what must hold whatever they are: the reader takes no
// byte past the line feed and none past the bound of a reply (4096 bytes and the line feed), it
// never asks the stream for more than it holds without being told that it ended, a line it
// gives back is exactly the bytes before the first line feed and valid UTF-8, every failure is
// one of its own, and the success marker is found exactly when "ok" stands in quotes.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_stream.hpp"
#include "quic_auth.hpp"
#include "quic_client.hpp"
#include "text/utf8.hpp"

namespace {

namespace asio = boost::asio;

constexpr std::size_t reply_limit = 4096;

using fuzzing::check;

// The line, or the text of the failure.
struct Reply {
    std::optional<std::string> line;
    std::string error;
};

asio::awaitable<void> read_reply(fuzzing::BytesThenEnd& stream, std::optional<Reply>& reply) {
    try {
        reply.emplace(Reply{co_await tickdeck::quic_read_line(stream), {}});
    } catch (const tickdeck::QuicError& e) {
        reply.emplace(Reply{std::nullopt, e.what()});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static asio::io_context io;
    fuzzing::BytesThenEnd stream({data, size});
    std::optional<Reply> reply;
    asio::co_spawn(io, read_reply(stream, reply), asio::detached);
    io.restart();
    io.run();
    check(reply.has_value());

    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t feed = bytes.find('\n');
    if (feed != std::string_view::npos && feed <= reply_limit) {
        // The line and its line feed, nothing after them.
        check(stream.taken == feed + 1);
        const std::string_view line = bytes.substr(0, feed);
        if (tickdeck::is_valid_utf8(line)) {
            check(reply->line && *reply->line == line);
            const bool quoted_ok = line.find("\"ok\"") != std::string_view::npos;
            check(tickdeck::has_success_marker(*reply->line) == quoted_ok);
        } else {
            check(!reply->line && reply->error == "the reply line is not valid UTF-8");
        }
    } else if (size > reply_limit) {
        // No line feed among the first 4097 bytes: refused as soon as the 4097th came.
        check(stream.taken == reply_limit + 1);
        check(!reply->line && reply->error == "Response too large");
    } else {
        check(stream.taken == size);
        check(!reply->line && reply->error == "read_line failed: the stream ended early");
    }
    return 0;
}
