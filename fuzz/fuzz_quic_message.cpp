// Feeds arbitrary bytes to the QUIC client as one message stream of the server, the stream
// ending after them, and checks what must hold whatever they are: the reader takes the 4-byte
// length and then exactly that many bytes, never one more; a length over the cap is refused
// after its 4 bytes, before anything is allocated for it; a stream that ends first fails with the
// stream's own error and is never asked again; and the room a large message grew is not kept
// for the small ones after it (the payload buffer lives from one input to the next, as it lives
// from one message to the next in the client).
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
#include "quic_client.hpp"

namespace {

namespace asio = boost::asio;

constexpr std::uint32_t payload_limit = 2'000'000;
constexpr std::size_t kept_capacity = 64 * 1024;

using fuzzing::check;

// Whether a whole message came, or the text of the failure.
struct Outcome {
    std::optional<bool> whole;
    std::string error;
};

asio::awaitable<void> read_message(fuzzing::BytesThenEnd& stream, std::string& payload,
                                   std::optional<Outcome>& outcome) {
    try {
        outcome.emplace(Outcome{co_await tickdeck::quic_read_message(stream, payload), {}});
    } catch (const tickdeck::QuicError& e) {
        outcome.emplace(Outcome{std::nullopt, e.what()});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static asio::io_context io;
    static std::string payload;
    fuzzing::BytesThenEnd stream({data, size});
    std::optional<Outcome> outcome;
    asio::co_spawn(io, read_message(stream, payload, outcome), asio::detached);
    io.restart();
    io.run();
    check(outcome.has_value());

    if (size < 4) {
        check(!outcome->whole && outcome->error == "the stream ended early" && stream.taken == 0);
        return 0;
    }
    const std::uint32_t length = std::uint32_t(data[0]) << 24 | std::uint32_t(data[1]) << 16 |
                                 std::uint32_t(data[2]) << 8 | std::uint32_t(data[3]);
    if (length > payload_limit) {
        check(outcome->whole == false && stream.taken == 4);
    } else if (size - 4 >= length) {
        check(outcome->whole == true && stream.taken == 4 + std::size_t(length));
        check(payload == std::string_view(reinterpret_cast<const char*>(data) + 4, length));
        // A small message after a large one gives the large room back; growing may double it.
        if (length <= kept_capacity) check(payload.capacity() <= 2 * kept_capacity);
    } else {
        check(!outcome->whole && outcome->error == "the stream ended early" && stream.taken == 4);
    }
    return 0;
}
