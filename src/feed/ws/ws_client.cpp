#include "ws_client.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <openssl/ssl.h>

#include "data/message.hpp"
#include "gathering_socket.hpp"
#include "reconnect.hpp"
#include "trust_store.hpp"
#include "until_first_ends.hpp"
#include "ws_url.hpp"
#include "text/utf8.hpp"

namespace tickdeck {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using asio::use_awaitable;

namespace {

constexpr std::size_t largest_message = std::size_t{64} << 20;
constexpr std::size_t largest_frame = std::size_t{16} << 20;
// A read buffer grown beyond this by a large message is given back afterwards.
constexpr std::size_t kept_buffer_capacity = std::size_t{4} << 20;
// How long a closing handshake may take, and how often that is checked.
constexpr auto closing_grace = std::chrono::seconds(5);
constexpr auto closing_check = std::chrono::seconds(1);

// TCP keep-alive probes an idle connection after 15 s, then every 5 s, and gives up after 3
// unanswered probes; the user time-out bounds unacknowledged data the same way. A peer that
// vanishes without a word (power loss, a dropped route) is thus noticed within about 30 s,
// instead of the screen reading "Connected" forever over frozen rows.
void enable_keepalive(tcp::socket& socket) {
    socket.set_option(asio::socket_base::keep_alive(true));
    const int fd = socket.native_handle();
    auto set = [fd](int option, int value) {
        if (::setsockopt(fd, IPPROTO_TCP, option, &value, sizeof value) != 0)
            throw std::system_error(errno, std::generic_category(), "setsockopt");
    };
    set(TCP_KEEPIDLE, 15);
    set(TCP_KEEPINTVL, 5);
    set(TCP_KEEPCNT, 3);
    set(TCP_USER_TIMEOUT, 30'000);
}

// TLS 1.2 or 1.3 with the library's default suites and groups, no ALPN, no client
// certificate; the chain must lead to a trusted root.
ssl::context make_tls_context() {
    ssl::context ctx(ssl::context::tls_client);
    SSL_CTX* native = ctx.native_handle();
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1)
        throw std::runtime_error("cannot limit the TLS versions");
    ctx.set_verify_mode(ssl::verify_peer);
    use_trust_roots(ctx);
    return ctx;
}

// Reads messages one at a time until the stream ends or fails, and applies each as text.
// Beast checks only whole messages against its limit, so the limit is moved before every
// partial read: a read parses at most one data frame header, at a point where the message
// so far holds exactly `received` bytes, so "received + largest_frame" refuses any frame
// above 16 MiB and the 64 MiB cap refuses any message above it (RFC 6455 close 1009).
template <class Stream>
asio::awaitable<void> read_messages(websocket::stream<Stream>& ws, UpdateBatch& batch,
                                    MessageDecoder& decoder) {
    // Room for a little more than the largest message, so that a read past it still gets as
    // far as Beast's own check, which fails the connection with a proper close (1009).
    beast::flat_buffer buffer(largest_message + 4096);
    for (;;) {
        buffer.clear();
        if (buffer.capacity() > kept_buffer_capacity) buffer.shrink_to_fit();
        std::size_t received = 0;
        do {
            ws.read_message_max(std::min(largest_message, received + largest_frame));
            auto [ec, n] = co_await ws.async_read_some(buffer, 0, asio::as_tuple(use_awaitable));
            if (ec) co_return;  // closed, reset, refused as too big or a protocol violation
            received += n;
        } while (!ws.is_message_done());

        const auto bytes = buffer.cdata();
        const std::string_view text(static_cast<const char*>(bytes.data()), bytes.size());
        // Beast has already refused a text message that is not UTF-8; a binary one is
        // skipped unless its payload is.
        if (ws.got_text() || is_valid_utf8(text)) batch.add(decoder, text);
    }
}

// The socket under the TLS layer, if any.
GatheringSocket& gathering_layer(GatheringSocket& socket) {
    return socket;
}
GatheringSocket& gathering_layer(ssl::stream<GatheringSocket>& tls) {
    return tls.next_layer();
}

// Runs `f`, called inside Beast's read or the socket's, where an exception would escape the
// io_context's run on a worker thread: a failure (only an allocation can fail) closes the socket
// instead, which ends the read and with it the attempt.
template <class Stream, class F>
void closing_on_failure(websocket::stream<Stream>& ws, F&& f) {
    try {
        f();
    } catch (...) {
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws).close(ignored);
    }
}

// Once the closing handshake has begun (the server's close frame, or a close of ours after a
// protocol violation or an oversized message), Beast waits for the server to end the TCP
// connection. A server that never does would hold this task, and the "Connected" flag,
// forever: a closing handshake still unfinished after the grace period has its socket
// closed under it, which ends the read. Runs until then, or until cancelled.
template <class Stream>
asio::awaitable<void> watch_closing(websocket::stream<Stream>& ws) {
    asio::steady_timer tick(co_await asio::this_coro::executor);
    auto closing_for = std::chrono::seconds(0);
    while (closing_for < closing_grace) {
        tick.expires_after(closing_check);
        co_await tick.async_wait(use_awaitable);
        closing_for = ws.is_open() ? std::chrono::seconds(0) : closing_for + closing_check;
    }
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
}

// The opening handshake of RFC 6455 with only the standard headers, then the reading.
template <class Stream>
asio::awaitable<void> run_session(websocket::stream<Stream>& ws, const WsEndpoint& endpoint,
                                  SharedApp& shared) {
    // No handshake limit, no idle limit, no pings of our own.
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                  websocket::stream_base::none(), false});
    co_await ws.async_handshake(endpoint.host_header, endpoint.target, use_awaitable);
    set_connected(shared, true);

    // Ping and pong payloads and the close reason are handed on like messages. Beast itself
    // answers a ping with a pong of the same payload and the server's close with a close.
    // One decoder and one batch for the session's messages, control payloads included (the
    // callback runs inside the reads, never beside them). The updates a read brought are
    // stored together once the socket holds no more, before the reader waits, and when the
    // session ends.
    MessageDecoder decoder;
    UpdateBatch batch(shared);
    ws.control_callback([&ws, &batch, &decoder](websocket::frame_type, beast::string_view payload) {
        const std::string_view text(payload.data(), payload.size());
        closing_on_failure(ws, [&] {
            if (is_valid_utf8(text)) batch.add(decoder, text);
        });
    });
    GatheringSocket& socket = gathering_layer(ws.next_layer());
    socket.before_waiting([&ws, &batch] { closing_on_failure(ws, [&] { batch.store(); }); });
    struct Unhook {
        GatheringSocket& socket;
        ~Unhook() { socket.before_waiting(nullptr); }
    } unhook{socket};

    // Both run on this attempt's strand; whichever ends first, by returning or by failing,
    // cancels the other and ends the attempt.
    co_await until_first_ends(read_messages(ws, batch, decoder), watch_closing(ws));
}

// One connection attempt, from resolving the host to the end of the stream. Runs on a
// strand; every failure is thrown to the caller.
asio::awaitable<void> run_attempt(WsEndpoint endpoint, AppHandle app) {
    auto executor = co_await asio::this_coro::executor;

    tcp::resolver resolver(executor);
    auto addresses = co_await resolver.async_resolve(endpoint.host, endpoint.port,
                                                     tcp::resolver::numeric_service, use_awaitable);
    if (addresses.empty()) throw std::runtime_error("could not resolve to any address");

    // Tries the addresses in the order returned; a total failure carries the last error.
    tcp::socket socket(executor);
    co_await asio::async_connect(socket, addresses, use_awaitable);
    enable_keepalive(socket);

    if (!endpoint.tls) {
        websocket::stream<GatheringSocket> ws(std::move(socket));
        co_await run_session(ws, endpoint, *app);
        co_return;
    }

    ssl::context ctx = make_tls_context();
    websocket::stream<ssl::stream<GatheringSocket>> ws(std::move(socket), ctx);
    auto& tls = ws.next_layer();
    // Server name indication carries host names only, never IP literals (RFC 6066).
    if (!endpoint.host_is_ip &&
        SSL_set_tlsext_host_name(tls.native_handle(), endpoint.host.c_str()) != 1)
        throw std::runtime_error("cannot set the TLS server name");
    // The leaf certificate must name the host (or its IP address).
    tls.set_verify_callback(ssl::host_name_verification(endpoint.host));
    co_await tls.async_handshake(ssl::stream_base::client, use_awaitable);
    co_await run_session(ws, endpoint, *app);
}

}  // namespace

asio::awaitable<void> ws_consumer_loop(std::string request_url, AppHandle app) {
    auto executor = co_await asio::this_coro::executor;
    co_await reconnect_forever(*app, [&]() -> asio::awaitable<void> {
        auto endpoint = parse_ws_url(request_url);
        if (!endpoint.ok()) throw std::invalid_argument(endpoint.error);
        return asio::co_spawn(attempt_strand(executor),
                              run_attempt(std::move(*endpoint.value), app), use_awaitable);
    });
}

}  // namespace tickdeck
