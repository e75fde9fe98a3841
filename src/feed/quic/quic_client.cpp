#include "quic_client.hpp"

#include <array>
#include <cstdint>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "data/message.hpp"
#include "quic_auth.hpp"
#include "quic_connection.hpp"
#include "quic_url.hpp"
#include "reconnect.hpp"
#include "trust_store.hpp"
#include "text/utf8.hpp"

namespace tickdeck {

namespace asio = boost::asio;

namespace {

constexpr std::size_t reply_limit = 4096;
constexpr std::size_t kept_payload_capacity = 64 * 1024;

// Applies one message stream. Any problem with it skips that message and leaves the connection
// alone: a connection that is over shows itself when the next stream is asked for, after the
// streams that came before its end.
asio::awaitable<void> consume_message(QuicConnection& connection, std::int64_t stream_id,
                                      UpdateBatch& batch, MessageDecoder& decoder,
                                      std::string& payload) {
    QuicRecvStream stream(connection, stream_id);
    bool whole = false;
    try {
        whole = co_await quic_read_message(stream, payload);
    } catch (const QuicError&) {
    }
    if (whole && is_valid_utf8(payload)) batch.add(decoder, payload);
}

}  // namespace

asio::awaitable<bool> quic_read_message(QuicRecvSide& stream, std::string& payload) {
    std::array<std::uint8_t, 4> prefix{};
    co_await stream.read_exact(prefix);
    const std::uint32_t length = quic_message_length(prefix.data());
    // The cap is checked before anything of the payload is read or allocated.
    if (length > quic_payload_limit) co_return false;
    // Room grown by a large message is given back before the next.
    if (payload.capacity() > kept_payload_capacity && length <= kept_payload_capacity)
        std::string().swap(payload);
    payload.resize(length);
    if (length > 0) {
        co_await stream.read_exact(
            {reinterpret_cast<std::uint8_t*>(payload.data()), payload.size()});
    }
    co_return true;
}

asio::awaitable<std::string> quic_read_line(QuicRecvSide& stream) {
    std::string line;
    line.reserve(256);
    for (;;) {
        std::uint8_t byte = 0;
        try {
            co_await stream.read_exact(std::span<std::uint8_t>(&byte, 1));
        } catch (const QuicError& failed) {
            throw QuicError(std::string("read_line failed: ") + failed.what());
        }
        if (byte == '\n') break;
        line.push_back(static_cast<char>(byte));
        if (line.size() > reply_limit) throw QuicError("Response too large");
    }
    if (!is_valid_utf8(line)) throw QuicError("the reply line is not valid UTF-8");
    co_return line;
}

namespace {

asio::awaitable<void> attempt(const std::string& quic_url, const std::string& api_key,
                              AppHandle app) {
    const auto target = co_await parse_quic_url(quic_url);

    // A fresh configuration and connection for every attempt: every attempt is a full handshake.
    QuicConnection connection(co_await asio::this_coro::executor, target, trust_roots());
    co_await connection.handshake();

    const auto control = co_await connection.open_bidi_stream();
    co_await connection.write_all(control, quic_auth_line(api_key));

    QuicRecvStream reply_side(connection, control);
    const auto reply = co_await quic_read_line(reply_side);
    if (!has_success_marker(reply)) {
        connection.close(0, "auth-failed");
        throw QuicError("QUIC auth failed: " + reply);
    }
    set_connected(*app, true);

    // Strictly one stream at a time, in the order accepted; the next is accepted only after
    // the current one is released. One decoder serves the attempt's messages, and one batch:
    // the updates the datagrams that came brought are stored together once no more wait,
    // before the connection waits, and when the attempt ends. The connection calls that store
    // inside its receive, where it must not throw: a failure (only an allocation can fail)
    // ends the attempt after the message.
    MessageDecoder decoder;
    std::string payload;
    UpdateBatch batch(*app);
    bool store_failed = false;
    connection.before_waiting([&batch, &store_failed] {
        try {
            batch.store();
        } catch (...) {
            store_failed = true;
        }
    });
    struct Unhook {
        QuicConnection& connection;
        ~Unhook() { connection.before_waiting(nullptr); }
    } unhook{connection};
    for (;;) {
        std::int64_t stream = -1;
        try {
            stream = co_await connection.accept_uni_stream();
        } catch (const QuicError& over) {
            connection.close(0, "done");
            throw QuicError(std::string("QUIC uni stream error: ") + over.what());
        }
        if (store_failed) {
            connection.close(0, "done");
            throw QuicError("cannot store the rows");
        }
        co_await consume_message(connection, stream, batch, decoder, payload);
        connection.release_stream(stream);
    }
}

}  // namespace

asio::awaitable<void> quic_connect_and_consume(const std::string& quic_url,
                                               const std::string& api_key, AppHandle app) {
    // The connection waits on its socket and its timer at once; a strand keeps those two
    // completions, and everything they touch, in one line even on a multi-threaded runtime.
    const auto strand = attempt_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, attempt(quic_url, api_key, std::move(app)),
                                      asio::use_awaitable);
}

asio::awaitable<void> quic_consumer_loop(std::string quic_url, std::string api_key, AppHandle app) {
    co_await reconnect_forever(*app,
                               [&] { return quic_connect_and_consume(quic_url, api_key, app); });
}

}  // namespace tickdeck
