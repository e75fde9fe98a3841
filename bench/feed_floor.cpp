// feed_floor: the least any client of the feed must do, to measure tickdeck against. It reads
// the stream the way tickdeck does (Boost.Beast over the same TCP or TLS setting and the same
// gathering socket, or the same QUIC connection code, on the same executor) on one thread, and
// parses every message with the simdjson DOM reader: no state, no lock, no screen.
//
//   feed_floor URL [API_KEY]      URL: ws://..., wss://... or quic://ADDRESS:PORT
//
// Prints "connected" once the stream flows; on SIGTERM or SIGINT prints
// "messages=N bytes=B invalid=E" and exits 0. A stream that ends, or fails, exits 1.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <openssl/ssl.h>
#include <simdjson.h>

#include "draining_strand.hpp"
#include "gathering_socket.hpp"
#include "quic_auth.hpp"
#include "quic_client.hpp"
#include "quic_connection.hpp"
#include "quic_url.hpp"
#include "trust_store.hpp"
#include "ws_url.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

namespace {

// What went by, printed at the end.
struct Counts {
    std::uint64_t messages = 0;
    std::uint64_t bytes = 0;
    std::uint64_t invalid = 0;
};

// The DOM reader with tickdeck's depth limit; `text` must have SIMDJSON_PADDING readable bytes
// after its end.
class Parser {
public:
    Parser() {
        if (parser_.allocate(64 << 10, 129) != simdjson::SUCCESS)
            throw std::runtime_error("simdjson allocate");
    }
    void parse(std::string_view text, Counts& counts) {
        simdjson::dom::element root;
        ++counts.messages;
        counts.bytes += text.size();
        if (parser_.parse(text.data(), text.size(), false).get(root) != simdjson::SUCCESS)
            ++counts.invalid;
    }

private:
    simdjson::dom::parser parser_;
};

// Reads whole messages until the stream ends; the read buffer is kept from message to message.
template <class Stream>
asio::awaitable<void> read_ws(websocket::stream<Stream>& ws, const tickdeck::WsEndpoint& endpoint,
                              Counts& counts) {
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                  websocket::stream_base::none(), false});
    ws.read_message_max(std::size_t{64} << 20);
    co_await ws.async_handshake(endpoint.host_header, endpoint.target, use_awaitable);
    std::puts("connected");
    std::fflush(stdout);
    Parser parser;
    beast::flat_buffer buffer;
    for (;;) {
        buffer.clear();
        co_await ws.async_read(buffer, use_awaitable);
        const std::size_t size = buffer.size();
        buffer.prepare(simdjson::SIMDJSON_PADDING);  // readable bytes past the end, for the parser
        parser.parse(std::string_view(static_cast<const char*>(buffer.cdata().data()), size),
                     counts);
    }
}

asio::awaitable<void> run_ws(std::string url, Counts& counts) {
    auto endpoint = tickdeck::parse_ws_url(url).value;
    if (!endpoint) throw std::invalid_argument("not a ws, wss or quic URL");
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto addresses = co_await resolver.async_resolve(endpoint->host, endpoint->port, use_awaitable);
    tcp::socket socket(executor);
    co_await asio::async_connect(socket, addresses, use_awaitable);
    if (!endpoint->tls) {
        websocket::stream<tickdeck::GatheringSocket> ws(std::move(socket));
        co_await read_ws(ws, *endpoint, counts);
        co_return;
    }
    ssl::context ctx(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx.native_handle(), TLS1_3_VERSION);
    ctx.set_verify_mode(ssl::verify_peer);
    tickdeck::use_trust_roots(ctx);
    websocket::stream<ssl::stream<tickdeck::GatheringSocket>> ws(std::move(socket), ctx);
    if (!endpoint->host_is_ip)
        SSL_set_tlsext_host_name(ws.next_layer().native_handle(), endpoint->host.c_str());
    ws.next_layer().set_verify_callback(ssl::host_name_verification(endpoint->host));
    co_await ws.next_layer().async_handshake(ssl::stream_base::client, use_awaitable);
    co_await read_ws(ws, *endpoint, counts);
}

// One length-prefixed message stream into `payload`, then parsed; throws when the stream fails.
asio::awaitable<void> read_quic_message(tickdeck::QuicConnection& connection, std::int64_t stream,
                                        std::string& payload, Parser& parser, Counts& counts) {
    std::uint8_t prefix[4];
    co_await connection.read_exact(stream, prefix);
    const std::uint32_t length = std::uint32_t(prefix[0]) << 24 | std::uint32_t(prefix[1]) << 16 |
                                 std::uint32_t(prefix[2]) << 8 | std::uint32_t(prefix[3]);
    if (length > 2'000'000) co_return;
    payload.reserve(length + simdjson::SIMDJSON_PADDING);
    payload.resize(length);
    co_await connection.read_exact(
        stream, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(payload.data()), length));
    parser.parse(payload, counts);
}

// Authenticates, then reads each length-prefixed message stream into one reused buffer.
asio::awaitable<void> run_quic(std::string url, std::string api_key, Counts& counts) {
    const auto target = co_await tickdeck::parse_quic_url(url);
    tickdeck::QuicConnection connection(co_await asio::this_coro::executor, target,
                                        tickdeck::trust_roots());
    co_await connection.handshake();
    const auto control = co_await connection.open_bidi_stream();
    co_await connection.write_all(control, tickdeck::quic_auth_line(api_key));
    tickdeck::QuicRecvStream reply_side(connection, control);
    const auto reply = co_await tickdeck::quic_read_line(reply_side);
    if (!tickdeck::has_success_marker(reply))
        throw std::runtime_error("QUIC authentication failed");
    std::puts("connected");
    std::fflush(stdout);

    Parser parser;
    std::string payload;
    for (;;) {
        const auto stream = co_await connection.accept_uni_stream();
        try {
            co_await read_quic_message(connection, stream, payload, parser, counts);
        } catch (const tickdeck::QuicError&) {
            // a failed stream skips its message, as the client does
        }
        connection.release_stream(stream);
    }
}

int run(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s URL [API_KEY]   (ws://, wss:// or quic://ADDRESS:PORT)\n",
                     argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const std::string api_key = argc > 2 ? argv[2] : "";
    Counts counts;
    int status = 0;
    asio::io_context io(1);
    asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&](auto, int) { io.stop(); });
    auto finished = [&](const std::exception_ptr& error) {
        status = 1;
        try {
            if (error) std::rethrow_exception(error);
            std::fputs("feed_floor: the stream ended\n", stderr);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "feed_floor: %s\n", e.what());
        }
        io.stop();
    };
    // The executor of tickdeck's connection attempts: the messages a read brought are worked
    // through in one turn, not in a round of the io_context each.
    const asio::any_io_executor executor = tickdeck::DrainingStrand::on(io.get_executor());
    if (url.starts_with("quic://")) {
        asio::co_spawn(executor, run_quic(url, api_key, counts), finished);
    } else {
        asio::co_spawn(executor, run_ws(url, counts), finished);
    }
    io.run();
    std::printf("messages=%llu bytes=%llu invalid=%llu\n",
                static_cast<unsigned long long>(counts.messages),
                static_cast<unsigned long long>(counts.bytes),
                static_cast<unsigned long long>(counts.invalid));
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "feed_floor: %s\n", e.what());
        return 1;
    }
}
