#include "quic_connection.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "quic_ack_pacing.hpp"
#include "quic_streams.hpp"
#include "quic_tls.hpp"
#include "quic_wakeup.hpp"

namespace tickdeck {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// How early the library lets a packet go before its pacing time (its own allowance for the
// delays of an event loop).
constexpr ngtcp2_duration pacing_slack = NGTCP2_MILLISECONDS;

constexpr ngtcp2_tstamp never = std::numeric_limits<ngtcp2_tstamp>::max();

// A datagram that waited in the socket through a gathering, then the hold time for its
// acknowledgement, is still acknowledged within the delay the client announces.
static_assert(gather_time_ns + quic_ack_hold_ns <= quic_max_ack_delay_ns);
// Gatherings follow each other closer than the hold time: what one brings is never taken for a
// datagram after a pause, acknowledged alone.
static_assert(gather_time_ns < quic_ack_hold_ns);

// TLS alert sent when the server selects no protocol or another one (RFC 7301).
constexpr std::uint8_t no_application_protocol = 120;

ngtcp2_tstamp now() {
    return steady_clock_ns();
}

std::string hex(std::uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

}  // namespace

struct QuicConnection::Impl {
    udp::socket socket;
    udp::endpoint remote;
    udp::endpoint local;
    QuicTlsSession tls;
    ngtcp2_crypto_conn_ref conn_ref{};
    ngtcp2_conn* conn = nullptr;

    std::optional<std::string> failure;  // sticky: why the connection is over
    bool closed = false;                 // nothing more is sent on this connection

    QuicStreams streams;
    QuicCredit credit{now()};
    // How long the stream the reader waits for has held the later ones back.
    StallClock stall;

    std::int64_t send_stream = -1;
    std::string send_data;  // kept until the connection ends: the library resends from it
    std::size_t send_offset = 0;
    std::optional<std::string> send_error;

    QuicWakeup wakeup{socket};

    // Once the handshake is over, the library writes only when something is due (see
    // QuicAckPacing): an acknowledgement, something of the client's own, or what the library
    // did at one of its deadlines.
    bool pacing = false;
    QuicAckPacing acks;
    bool must_write = false;  // the client or the library has something to send
    // Bytes given back to the connection window since the last write (see credit_due).
    std::uint64_t given_back = 0;
    // The library's next deadline other than the acknowledgement's, as of the last write or
    // the last handling of its deadlines.
    ngtcp2_tstamp known_expiry = std::numeric_limits<ngtcp2_tstamp>::max();
    std::uint64_t packets_sent = 0;

    std::vector<std::uint8_t> tx = std::vector<std::uint8_t>(64 * 1024);
    std::vector<std::uint8_t> rx = std::vector<std::uint8_t>(max_datagram);

    Impl(const asio::any_io_executor& executor, const QuicTarget& target, const TrustRoots& roots)
        : socket(executor), remote(target.endpoint), tls(target.server_name, roots) {
        boost::system::error_code ec;
        // The unspecified address of the target's own family, so IPv6 targets work too.
        socket.open(remote.protocol(), ec);
        if (ec) throw QuicError("cannot open a UDP socket: " + ec.message());
        socket.bind(udp::endpoint(remote.protocol(), 0), ec);
        if (ec) throw QuicError("cannot bind the UDP socket: " + ec.message());
        // Connected to the server: the kernel keeps the route and drops datagrams from anyone else.
        socket.connect(remote, ec);
        if (ec)
            throw QuicError("cannot reach " + remote.address().to_string() + ": " + ec.message());
        socket.non_blocking(true, ec);
        if (ec) throw QuicError("cannot make the UDP socket non-blocking: " + ec.message());
        local = socket.local_endpoint(ec);
        if (ec) throw QuicError("cannot read the local UDP endpoint: " + ec.message());
        create_connection();
    }

    ~Impl() {
        if (conn) {
            if (!closed) {
                flush(now());
                send_app_close(0, {});
            }
            ngtcp2_conn_del(conn);
        }
    }

    void create_connection() {
        conn_ref.get_conn = [](ngtcp2_crypto_conn_ref* ref) {
            return static_cast<Impl*>(ref->user_data)->conn;
        };
        conn_ref.user_data = this;
        gnutls_session_set_ptr(tls.native(), &conn_ref);
        if (ngtcp2_crypto_gnutls_configure_client_session(tls.native()) != 0)
            throw QuicError("cannot prepare the TLS session for QUIC");

        ngtcp2_callbacks callbacks{};
        callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
        callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
        callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
        callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
        callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
        callbacks.update_key = ngtcp2_crypto_update_key_cb;
        callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
        callbacks.rand = on_rand;
        callbacks.get_new_connection_id = on_new_connection_id;
        callbacks.stream_open = on_stream_open;
        callbacks.recv_stream_data = on_recv_stream_data;
        callbacks.stream_reset = on_stream_reset;
        callbacks.stream_close = on_stream_close;

        ngtcp2_settings settings;
        ngtcp2_settings_default(&settings);
        settings.initial_ts = now();
        // No separate handshake deadline: a server that never answers is left to the idle time-out.
        settings.handshake_timeout = std::numeric_limits<std::uint64_t>::max();
        // The library acknowledges whenever it writes; when it writes is the connection's
        // choice (QuicAckPacing). Its own delayed acknowledgement would cost a timer wake-up of
        // its own for nearly every datagram.
        settings.ack_thresh = 1;

        ngtcp2_transport_params params;
        ngtcp2_transport_params_default(&params);
        params.initial_max_streams_uni = quic_initial_streams;
        params.initial_max_streams_bidi = 0;
        params.initial_max_stream_data_uni = quic_stream_window;
        params.initial_max_stream_data_bidi_local = quic_stream_window;
        params.initial_max_data = quic_connection_window;
        params.max_idle_timeout =
            std::chrono::duration_cast<std::chrono::nanoseconds>(quic_idle_timeout).count();
        params.max_ack_delay = quic_max_ack_delay_ns;

        ngtcp2_cid dcid{}, scid{};
        dcid.datalen = 18;
        scid.datalen = 17;
        if (gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen) != 0 ||
            gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen) != 0)
            throw QuicError("cannot draw random connection IDs");

        ngtcp2_path path = current_path(remote);
        int rv = ngtcp2_conn_client_new(&conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &callbacks,
                                        &settings, &params, nullptr, this);
        if (rv != 0) throw QuicError(std::string("ngtcp2_conn_client_new: ") + ngtcp2_strerror(rv));
        ngtcp2_conn_set_tls_native_handle(conn, tls.native());
    }

    ngtcp2_path current_path(udp::endpoint& peer) {
        ngtcp2_path path{};
        path.local = ngtcp2_addr{local.data(), ngtcp2_socklen(local.size())};
        path.remote = ngtcp2_addr{peer.data(), ngtcp2_socklen(peer.size())};
        return path;
    }

    // --- library callbacks: they only record what happened ---

    static void on_rand(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) {
        (void)gnutls_rnd(GNUTLS_RND_RANDOM, dest, length);
    }

    static int on_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token,
                                    std::size_t length, void*) {
        if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, length) != 0)
            return NGTCP2_ERR_CALLBACK_FAILURE;
        cid->datalen = length;
        if (gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0)
            return NGTCP2_ERR_CALLBACK_FAILURE;
        return 0;
    }

    // Records one stream event; nothing may unwind through the library's C frames.
    template <class Record>
    static int record(void* user_data, Record&& what) noexcept {
        try {
            what(static_cast<Impl*>(user_data)->streams);
            return 0;
        } catch (...) {
            return NGTCP2_ERR_CALLBACK_FAILURE;
        }
    }

    static int on_stream_open(ngtcp2_conn*, std::int64_t id, void* user_data) {
        return record(user_data, [&](QuicStreams& s) { s.on_open(id); });
    }

    static int on_recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id,
                                   std::uint64_t, const std::uint8_t* data, std::size_t length,
                                   void* user_data, void*) {
        bool fin = (flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0;
        return record(user_data, [&](QuicStreams& s) { s.on_data(id, {data, length}, fin); });
    }

    static int on_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code,
                               void* user_data, void*) {
        return record(user_data, [&](QuicStreams& s) { s.on_reset(id, code); });
    }

    static int on_stream_close(ngtcp2_conn*, std::uint32_t, std::int64_t id, std::uint64_t,
                               void* user_data, void*) {
        return record(user_data, [&](QuicStreams& s) { s.on_close(id); });
    }

    // --- sending ---

    void send_packet(const std::uint8_t* data, std::size_t length) {
        ++packets_sent;
        const auto ec = wakeup.send(data, length);
        // A full socket buffer loses the packet, which the library sends again.
        if (ec && ec != asio::error::would_block && ec != asio::error::no_buffer_space)
            fail_closed("cannot send to the server: " + ec.message());
    }

    // Writes every packet the library has ready: handshake, acknowledgements, flow-control
    // credit, stream stops and the pending stream data.
    void flush(ngtcp2_tstamp ts) {
        if (closed || failure) return;
        give_back(ts);
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        ngtcp2_pkt_info pi{};
        bool stream_blocked = false;
        for (;;) {
            std::int64_t sid = -1;
            ngtcp2_vec vec{};
            std::size_t count = 0;
            if (!stream_blocked && !send_error && send_stream >= 0 &&
                send_offset < send_data.size()) {
                sid = send_stream;
                vec.base = reinterpret_cast<std::uint8_t*>(send_data.data()) + send_offset;
                vec.len = send_data.size() - send_offset;
                count = 1;
            }
            ngtcp2_ssize accepted = -1;
            auto n = ngtcp2_conn_writev_stream(conn, &ps.path, &pi, tx.data(), tx.size(), &accepted,
                                               NGTCP2_WRITE_STREAM_FLAG_NONE, sid,
                                               count ? &vec : nullptr, count, ts);
            if (n < 0) {
                if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
                    stream_blocked = true;
                    continue;
                }
                if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
                    send_error = "the server stopped the stream";
                    continue;
                }
                on_library_error(int(n));
                return;
            }
            if (accepted > 0) send_offset += std::size_t(accepted);
            if (n == 0) break;
            send_packet(tx.data(), std::size_t(n));
            if (failure) return;
        }
        ngtcp2_conn_update_pkt_tx_time(conn, ts);
        acks.written();
        must_write = false;
        given_back = 0;
        known_expiry = ngtcp2_conn_get_expiry(conn);
        pacing = pacing || ngtcp2_conn_get_handshake_completed(conn);
    }

    // Whether flush() has anything to do at `ts`: always during the handshake, while stream
    // data waits to go, when the server needs credit, and when an acknowledgement is due now or
    // would be during the wait.
    bool write_due(ngtcp2_tstamp ts, bool may_gather) {
        bool sending = send_stream >= 0 && !send_error && send_offset < send_data.size();
        return !pacing || must_write || sending || credit_due() || acks.due(ts) ||
               acks.due_before(wakeup.wait_ends(ts, may_gather));
    }

    // Credit goes out when the server needs it, not with the next acknowledgement: streams when
    // QuicCredit says so, and the connection window once a quarter of it has been given back
    // since the last write. ngtcp2 1.11 sends MAX_DATA in the first write after more than a
    // quarter of its window waits to be announced, so the server never waits more than half a
    // window for it. A stream's own window is announced before the reader waits in the middle of
    // its message, with the acknowledgement that is then owed; one that grew for a whole message
    // goes out at once. Streams given up that have just shown up are stopped at once.
    bool credit_due() {
        credit.streams_ended(streams.take_streams_ended());
        return credit.grant_due(streams.server_streams_used()) || streams.stops_due() ||
               (given_back + streams.unread_dropped()) * 4 >= quic_connection_window;
    }

    ngtcp2_duration smoothed_rtt() {
        ngtcp2_conn_info info;
        ngtcp2_conn_get_conn_info(conn, &info);
        return info.smoothed_rtt;
    }

    // The library's next deadline, but for the acknowledgement it asks for a few microseconds
    // after each datagram (an eighth of the round trip): QuicAckPacing answers that one. While
    // datagrams wait for their acknowledgement the library's own figure hides the others, so
    // the one known before is used; a deadline that a datagram has moved earlier is seen at
    // the next wake-up (the next datagram, or the acknowledgement's time at the latest).
    ngtcp2_tstamp library_expiry() const {
        return pacing && acks.owed() > 0 ? known_expiry : ngtcp2_conn_get_expiry(conn);
    }

    void send_close(const ngtcp2_ccerr& ccerr) {
        if (closed) return;
        closed = true;
        if (ngtcp2_conn_in_closing_period(conn) || ngtcp2_conn_in_draining_period(conn)) return;
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        ngtcp2_pkt_info pi{};
        auto n = ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, tx.data(), tx.size(),
                                                    &ccerr, now());
        // Best effort: the connection is over whether or not the close reaches the server.
        if (n > 0) std::ignore = wakeup.send(tx.data(), std::size_t(n));
    }

    void send_app_close(std::uint64_t code, std::string_view reason) {
        ngtcp2_ccerr ccerr;
        ngtcp2_ccerr_default(&ccerr);
        ngtcp2_ccerr_set_application_error(
            &ccerr, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
        send_close(ccerr);
    }

    // Gives the server back what the streams owe it: connection window for bytes handed to us
    // that nobody will read (consumed bytes go back as they are read), stream credit for streams
    // that are over, windows grown for the messages of streams waiting their turn
    // (quic_credit.hpp), and stops the streams given up that have shown up since.
    void give_back(ngtcp2_tstamp ts) {
        if (auto bytes = streams.take_unread_dropped()) ngtcp2_conn_extend_max_offset(conn, bytes);
        credit.streams_ended(streams.take_streams_ended());
        if (auto more = credit.grant(streams.server_streams_used(), ts, smoothed_rtt()))
            ngtcp2_conn_extend_max_streams_uni(conn, more);
        streams.take_grown([this](std::int64_t id, std::uint64_t more) {
            ngtcp2_conn_extend_max_stream_offset(conn, id, more);
        });
        for (auto id : streams.take_stops_due()) ngtcp2_conn_shutdown_stream_read(conn, 0, id, 0);
    }

    // How long a stream may hold the later ones back while it brings nothing (quic_streams.hpp).
    std::uint64_t stall_limit_ns() { return stall_limit(ngtcp2_conn_get_pto(conn)); }

    // --- failures ---

    void fail_closed(std::string message) {
        closed = true;
        if (!failure) failure = std::move(message);
    }

    std::string peer_close_text() {
        const ngtcp2_ccerr* e = ngtcp2_conn_get_ccerr(conn);
        std::string text = "the server closed the connection: ";
        text += e->type == NGTCP2_CCERR_TYPE_APPLICATION
                    ? "application error " + std::to_string(e->error_code)
                    : "transport error " + hex(e->error_code);
        if (e->reasonlen > 0) {
            text +=
                " (" + std::string(reinterpret_cast<const char*>(e->reason), e->reasonlen) + ")";
        }
        return text;
    }

    // An error from the library ends the connection; a local one is told to the server.
    void on_library_error(int rv) {
        switch (rv) {
            case NGTCP2_ERR_DRAINING:
                fail_closed(peer_close_text());
                return;
            case NGTCP2_ERR_IDLE_CLOSE:
                fail_closed("timed out: no packet from the server within the idle time-out");
                return;
            case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
                fail_closed("the handshake timed out");
                return;
            case NGTCP2_ERR_DROP_CONN:
            case NGTCP2_ERR_CLOSING:
                fail_closed(std::string("connection lost: ") + ngtcp2_strerror(rv));
                return;
            default:
                break;
        }
        ngtcp2_ccerr ccerr;
        ngtcp2_ccerr_default(&ccerr);
        std::string message;
        if (rv == NGTCP2_ERR_CRYPTO) {
            auto alert = ngtcp2_conn_get_tls_alert(conn);
            ngtcp2_ccerr_set_tls_alert(&ccerr, alert, nullptr, 0);
            message = tls.verification_failure();
            if (!message.empty()) {
                message = "certificate refused: " + message;
            } else {
                const char* name = gnutls_alert_get_strname(gnutls_alert_description_t(alert));
                message = "TLS handshake failed: alert " +
                          (name ? std::string(name) : std::to_string(alert));
            }
        } else {
            ngtcp2_ccerr_set_liberr(&ccerr, rv, nullptr, 0);
            message = std::string("QUIC error: ") + ngtcp2_strerror(rv);
        }
        send_close(ccerr);
        fail_closed(std::move(message));
    }

    // --- receiving and the library's deadlines ---

    // A datagram read at `ts`.
    void on_datagram(udp::endpoint& sender, std::size_t size, ngtcp2_tstamp ts) {
        if (sender != remote) return;  // not our server: ignore
        ngtcp2_path path = current_path(sender);
        ngtcp2_pkt_info pi{};
        acks.on_datagram(ts);
        int rv = ngtcp2_conn_read_pkt(conn, &path, &pi, rx.data(), size, ts);
        if (rv != 0) {
            on_library_error(rv);
            return;
        }
        // Once the acknowledgement's own deadline has passed, handling the library's deadlines
        // stops it (the acknowledgement stays owed) and shows the others again.
        if (pacing && ngtcp2_conn_get_expiry(conn) <= ts) {
            bool due = known_expiry <= ts;
            handle_expiry(ts);
            must_write = must_write || due;
        }
    }

    // What the library does at a deadline (a probe, a retransmission) must be written next.
    void handle_expiry(ngtcp2_tstamp ts) {
        int rv = ngtcp2_conn_handle_expiry(conn, ts);
        if (rv != 0) on_library_error(rv);
        known_expiry = ngtcp2_conn_get_expiry(conn);
    }

    // Sends what is ready, then waits for the next datagram or the library's next deadline
    // and handles it. All progress of the connection happens here. Only a reader between
    // messages lets datagrams gather (`may_gather`), and only while the server's credit lasts.
    asio::awaitable<void> wait_event(bool may_gather = false) {
        // Credit the server needs goes out first: what it has left decides whether to gather.
        const ngtcp2_tstamp began = now();
        if (pacing && credit_due()) flush(began);
        may_gather = may_gather && credit.lasts_a_gathering(began, streams.server_streams_used());
        // A deadline that is already due (most often the pacing time of the packet just sent)
        // is handled here rather than through a round trip of the timer.
        ngtcp2_tstamp ts = 0;
        for (int round = 0;; ++round) {
            ts = now();
            if (write_due(ts, may_gather)) flush(ts);
            if (failure) co_return;
            auto expiry = library_expiry();
            if (round == 4 || expiry > ts + pacing_slack) break;
            // The library lets a packet go up to pacing_slack before its pacing time, and
            // handling its deadlines stops a pacing time that near: no wake-up for it.
            handle_expiry(ts);
            if (failure) co_return;
            if (expiry > ts) break;
            must_write = true;  // what the library did at its deadline
        }
        udp::endpoint sender;
        const auto deadline = std::min(std::min(library_expiry(), acks.deadline()),
                                       stall.deadline(stall_limit_ns()).value_or(never));
        auto woken = co_await wakeup.receive(rx, sender, deadline, ts, may_gather);
        // The timer may have been the acknowledgement's (the next call writes it) or a deadline
        // that has moved later since.
        if (woken.deadline_passed) {
            ts = now();
            if (library_expiry() <= ts) {
                handle_expiry(ts);
                must_write = true;
            }
        }
        if (failure) co_return;
        // The connected socket reports ICMP errors, such as a port that is not open (yet): the
        // attempt goes on until the idle time-out, as with a server that never answers.
        bool passing = woken.error == asio::error::connection_refused ||
                       woken.error == asio::error::interrupted;
        if (woken.error && !passing) {
            fail_closed("cannot receive from the server: " + woken.error.message());
            co_return;
        }
        if (!woken.datagram) co_return;
        // The datagrams taken with it are handled in this turn too, as read at the same time:
        // the streams they bring are then read one after another, with no round through the
        // wait for each.
        ts = now();
        on_datagram(sender, woken.size, ts);
        while (!failure) {
            woken = wakeup.take_held(rx, sender);
            if (!woken.datagram) break;
            on_datagram(sender, woken.size, ts);
        }
        must_write = must_write || streams.stops_due() || streams.grown_due();
    }
};

QuicConnection::QuicConnection(const asio::any_io_executor& executor, const QuicTarget& target,
                               const TrustRoots& roots)
    : impl_(std::make_unique<Impl>(executor, target, roots)) {}

QuicConnection::~QuicConnection() = default;

asio::awaitable<void> QuicConnection::handshake() {
    auto& c = *impl_;
    while (!c.failure && !ngtcp2_conn_get_handshake_completed(c.conn)) {
        co_await c.wait_event();
    }
    if (c.failure) throw QuicError(*c.failure);
    // A mandatory ALPN does not stop a server that selects none: check what it chose.
    auto selected = c.tls.selected_alpn();
    if (selected != quic_alpn) {
        ngtcp2_ccerr ccerr;
        ngtcp2_ccerr_default(&ccerr);
        ngtcp2_ccerr_set_tls_alert(&ccerr, no_application_protocol, nullptr, 0);
        c.send_close(ccerr);
        c.fail_closed(selected.empty()
                          ? "the server selected no application protocol"
                          : "the server selected the application protocol '" + selected + "'");
        throw QuicError(*c.failure);
    }
}

asio::awaitable<std::int64_t> QuicConnection::open_bidi_stream() {
    auto& c = *impl_;
    for (;;) {
        if (c.failure) throw QuicError(*c.failure);
        std::int64_t id = -1;
        int rv = ngtcp2_conn_open_bidi_stream(c.conn, &id, nullptr);
        if (rv == 0) {
            c.streams.add_local(id);
            co_return id;
        }
        if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED)
            throw QuicError(std::string("cannot open a stream: ") + ngtcp2_strerror(rv));
        co_await c.wait_event();
    }
}

asio::awaitable<void> QuicConnection::write_all(std::int64_t stream_id, std::string data) {
    auto& c = *impl_;
    if (c.send_stream >= 0) throw QuicError("one write per connection");
    c.send_stream = stream_id;
    c.send_data = std::move(data);
    c.send_offset = 0;
    while (c.send_offset < c.send_data.size()) {
        if (c.send_error) throw QuicError(*c.send_error);
        if (c.failure) throw QuicError(*c.failure);
        co_await c.wait_event();
    }
}

asio::awaitable<void> QuicConnection::read_exact(std::int64_t stream_id,
                                                 std::span<std::uint8_t> out) {
    auto& c = *impl_;
    std::size_t filled = 0;
    bool progressed = true;
    for (;;) {
        auto step = c.streams.read_some(stream_id, out.subspan(filled));
        if (step.copied > 0) {
            filled += step.copied;
            progressed = true;
            // Consumed bytes open the connection window again.
            ngtcp2_conn_extend_max_offset(c.conn, step.copied);
            c.given_back += step.copied;
        }
        // The stream's window covers what the reader still wants; one that grew beyond what was
        // just read is announced at once.
        if (auto more = c.streams.widen(stream_id, out.size() - filled)) {
            ngtcp2_conn_extend_max_stream_offset(c.conn, stream_id, more);
            c.must_write = c.must_write || more > step.copied;
        }
        if (filled == out.size()) {
            c.stall.reset();
            co_return;
        }
        if (step.error) throw QuicError(*step.error);
        if (c.failure) throw QuicError(*c.failure);
        const bool holding = is_server_uni_stream(stream_id) && c.streams.later_waiting();
        if (c.stall.expired(now(), holding, progressed, c.stall_limit_ns())) {
            c.stall.reset();
            throw QuicError(
                "the stream brought nothing for the stall limit while later ones waited");
        }
        progressed = false;
        co_await c.wait_event();
    }
}

asio::awaitable<std::int64_t> QuicConnection::accept_uni_stream() {
    auto& c = *impl_;
    // Streams that arrived before the connection ended are still taken: what came is applied.
    for (;;) {
        if (auto id = c.streams.accept(c.failure.has_value())) {
            c.stall.reset();
            co_return *id;
        }
        if (c.failure) throw QuicError(*c.failure);
        if (c.stall.expired(now(), c.streams.next_missing(), false, c.stall_limit_ns())) {
            c.stall.reset();
            c.streams.pass_over_next();
            continue;
        }
        co_await c.wait_event(true);
    }
}

void QuicConnection::before_waiting(BeforeWaiting hook) {
    impl_->wakeup.before_waiting(std::move(hook));
}

void QuicConnection::release_stream(std::int64_t stream_id) {
    auto& c = *impl_;
    auto owed = c.streams.release(stream_id);
    if (c.closed) return;
    if (owed.stop_sending) {
        ngtcp2_conn_shutdown_stream_read(c.conn, 0, stream_id, 0);
        c.must_write = true;
    }
    // What the stream owes the server goes back with the next packets (see give_back).
}

std::size_t QuicConnection::tracked_streams() const {
    return impl_->streams.size();
}

std::uint64_t QuicConnection::packets_sent() const {
    return impl_->packets_sent;
}

void QuicConnection::close(std::uint64_t app_error_code, std::string_view reason) {
    auto& c = *impl_;
    if (c.closed) return;
    c.flush(now());
    c.send_app_close(app_error_code, reason);
}

std::string QuicConnection::local_endpoint() const {
    const auto& local = impl_->local;
    auto address = local.address();
    return (address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()) + ":" +
           std::to_string(local.port());
}

}  // namespace tickdeck
