// One attempt of the QUIC client at a time against the feed simulator: what it applies, how it
// ends, and what the simulator saw of it.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "quic_auth.hpp"
#include "quic_client.hpp"
#include "quic_connection.hpp"
#include "trust_store.hpp"
#include "link_relay.hpp"
#include "sim_process.hpp"
#include "quic_test_support.hpp"

namespace tickdeck {
namespace {

using testing::SimProcess;

const std::string server_close =
    "QUIC uni stream error: the server closed the connection: application error 0 (server closing)";

// Test certificates from the simulator, trusted through SSL_CERT_FILE. SSL_CERT_DIR names an
// empty folder, so that no other root is trusted and none is loaded.
class QuicSim : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testing::sim_available()) return;
        certs = new testing::TempDir();
        testing::make_certs(certs->path());
        std::filesystem::create_directory(certs->path() / "no-roots");
        trust(certs->path() / "ca.pem");
    }
    static void TearDownTestSuite() {
        delete certs;
        certs = nullptr;
    }
    void SetUp() override {
        if (!testing::sim_available())
            GTEST_SKIP() << "the simulator is not built: " << testing::sim_path();
        trust(certs->path() / "ca.pem");
    }

    static void trust(const std::filesystem::path& ca_file) {
        ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
        ::setenv("SSL_CERT_DIR", (certs->path() / "no-roots").c_str(), 1);
    }

    // A simulator serving QUIC on `listen` with the certificate `cert` (a name from make_certs)
    // and a small market that sends nothing but what the flags ask for.
    static std::unique_ptr<SimProcess> start(std::vector<std::string> flags,
                                             const std::string& listen = "127.0.0.1:0",
                                             const std::string& cert = "server") {
        std::vector<std::string> all = {"-ws",         "",        "-quic",     listen,
                                        "-cert",       pem(cert), "-key",      pem(cert + "-key"),
                                        "-symbols",    "40",      "-rate",     "0",
                                        "-ping-every", "0",       "-ah-every", "0"};
        all.insert(all.end(), flags.begin(), flags.end());
        return std::make_unique<SimProcess>(all);
    }
    static std::string pem(const std::string& name) {
        return (certs->path() / (name + ".pem")).string();
    }

    static std::string url(const SimProcess& sim) { return "quic://" + sim.quic_addr; }

    // The simulator `one_way` away over a link that reorders and loses datagrams as `shape`
    // says (its delay is `one_way`).
    static std::unique_ptr<testing::UdpRelay> link(const SimProcess& sim,
                                                   testing::LinkShape shape) {
        const auto colon = sim.quic_addr.rfind(':');
        const boost::asio::ip::udp::endpoint server(
            boost::asio::ip::make_address(sim.quic_addr.substr(0, colon)),
            static_cast<std::uint16_t>(std::stoi(sim.quic_addr.substr(colon + 1))));
        return std::make_unique<testing::UdpRelay>(server, shape);
    }

    // How an attempt ended: the text of the QuicError it threw.
    struct AttemptEnd {
        std::string message;
    };
    // One attempt to its end.
    static AttemptEnd attempt(const std::string& quic_url, const std::string& key,
                              const AppHandle& app) {
        return {testing::thrown_text<QuicError>(
            [&] { testing::run_coroutine(quic_connect_and_consume(quic_url, key, app)); })};
    }

    static inline testing::TempDir* certs = nullptr;
};

bool has_row(SharedApp& shared, const std::string& sym) {
    std::lock_guard lock(shared.mutex);
    return shared.app.rows.contains(sym);
}

// What is wrong with the rows that a sequence of n messages from the simulator left: message k
// carries the rows ZZSEQ<k> to ZZSEQ<n> with last price k, and message 1 is a snapshot. Applied
// once each in stream order they leave exactly ZZSEQ<j> at price j (and `others` rows beside);
// a message applied out of order or twice, or lost, leaves another price or no row. Empty when
// all is right.
std::string sequence_fault(SharedApp& shared, int n, std::size_t others) {
    std::lock_guard lock(shared.mutex);
    const auto& rows = shared.app.rows;
    for (int j = 1; j <= n; ++j) {
        char sym[16];
        std::snprintf(sym, sizeof sym, "ZZSEQ%03d", j);
        const SymbolRow* row = rows.find(sym);
        if (!row) return std::string(sym) + " is missing";
        if (row->last != j) {
            std::ostringstream text;
            text << sym << " holds the price of message " << row->last;
            return text.str();
        }
    }
    if (rows.size() != std::size_t(n) + others)
        return std::to_string(rows.size()) + " rows, want " + std::to_string(n + others);
    return {};
}

// Runs one attempt on a thread of its own until `done()` or `limit` passes, then stops it. For
// a feed that does not end by itself.
template <class Done>
void attempt_until(const std::string& quic_url, const AppHandle& app, Done done,
                   std::chrono::seconds limit) {
    boost::asio::io_context io;
    // The attempt holds its arguments by reference for as long as it runs.
    const std::string key;
    boost::asio::co_spawn(io, quic_connect_and_consume(quic_url, key, app), boost::asio::detached);
    std::thread worker([&] { io.run(); });
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    io.stop();
    worker.join();
}

TEST_F(QuicSim, AppliesEveryMessageUntilTheServerCloses) {
    auto sim = start({"-close-after", "2"});
    auto app = make_shared_app(50);
    auto error = attempt(url(*sim), "", app);
    EXPECT_EQ(error.message, server_close);
    EXPECT_TRUE(app->app.connected);  // the loop, not the attempt, turns it off
    EXPECT_EQ(app->app.rows.size(), 40u);
    EXPECT_FALSE(app->app.ah_rows.empty());
    EXPECT_TRUE(sim->wait_log("quic auth key_ok=true bytes=31 form=exact"));
}

struct StreamCount {
    int streams = 0;
    std::size_t tracked = 0;         // streams the connection still keeps state for
    std::uint64_t packets_sent = 0;  // datagrams the client sent over the whole connection
};

// The connection's own calls, as the client makes them: many streams go through, and each
// leaves no state behind once released.
boost::asio::awaitable<StreamCount> count_streams(std::string url) {
    auto target = co_await parse_quic_url(url);
    QuicConnection connection(co_await boost::asio::this_coro::executor, target, trust_roots());
    co_await connection.handshake();
    const auto control = co_await connection.open_bidi_stream();
    co_await connection.write_all(control, quic_auth_line(""));
    QuicRecvStream reply(connection, control);
    (void)co_await quic_read_line(reply);
    int streams = 0;
    for (;;) {
        std::int64_t stream = -1;
        try {
            stream = co_await connection.accept_uni_stream();
        } catch (const QuicError&) {
            break;  // the server closed the connection after its last message
        }
        ++streams;
        std::array<std::uint8_t, 4> prefix{};
        try {
            co_await connection.read_exact(stream, prefix);
        } catch (const QuicError&) {
            // the reset stream
        }
        connection.release_stream(stream);
    }
    co_return StreamCount{streams, connection.tracked_streams(), connection.packets_sent()};
}

TEST_F(QuicSim, ReleasedStreamsLeaveNoStateBehind) {
    // 400 messages, one of them a stream reset after its length.
    auto sim = start({"-rate", "1000", "-quic-fault", "reset", "-close-after", "400"});
    auto count = testing::run_coroutine(count_streams(url(*sim)));
    EXPECT_EQ(count.streams, 400);
    EXPECT_LE(count.tracked, 2u);  // the control stream, and at most one stream still closing
}

// A message a millisecond, and one every 10 ms, each in a datagram of its own: however the
// client spaces its acknowledgements, every message comes through. What the acknowledgements
// cost in packets is timed (QuicSimTiming).
TEST_F(QuicSim, BusyAndSlowFeedsComeThroughWhole) {
    struct Case {
        std::string rate;  // messages a second
        int messages;
    };
    for (const Case& c : {Case{"1000", 500}, Case{"100", 60}}) {
        SCOPED_TRACE(c.rate + " messages a second");
        auto sim =
            start({"-rate", c.rate, "-batch", "1", "-close-after", std::to_string(c.messages)});
        auto count = testing::run_coroutine(count_streams(url(*sim)));
        EXPECT_EQ(count.streams, c.messages);
    }
}

TEST_F(QuicSim, ProblemsOfOneMessageStreamLeaveTheConnectionUp) {
    struct Case {
        std::string fault;
        bool fault_row_applied;
    };
    const std::vector<Case> cases = {
        {"short3", false},        // the stream ends inside the length
        {"reset", false},         // reset after the length
        {"len2000000", true},     // the largest message
        {"len2000001", false},    // over the cap: skipped unread
        {"len0", false},          // the empty text changes nothing
        {"control-chars", true},  // stored as sent; the screen keeps them harmless
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Snapshot, after-hours list, the fault's stream, then the ZZAFTER update: four messages.
        auto sim = start({"-quic-fault", c.fault, "-close-after", "4"});
        auto app = make_shared_app(50);
        auto error = attempt(url(*sim), "", app);
        EXPECT_EQ(error.message, server_close);
        EXPECT_TRUE(has_row(*app, "ZZAFTER"));
        EXPECT_EQ(has_row(*app, "ZZFAULT"), c.fault_row_applied);
        EXPECT_EQ(app->app.rows.size(), 40u + 1 + (c.fault_row_applied ? 1 : 0));
    }
}

// While the client waits on a message that arrives slowly, the server fills every other
// stream it may open with up to 60 KiB and resets them, round after round (80 MB in all, more than
// the connection's window). Those bytes
// were handed to the client, so the client must give them back to the connection window;
// otherwise the server is stopped on flow control for good and the feed freezes.
TEST_F(QuicSim, StreamsResetAfterTheyWereFilledDoNotStallTheFeed) {
    auto sim = start({"-quic-fault", "reset-flood", "-close-after", "4"});
    auto app = make_shared_app(50);
    auto error = attempt(url(*sim), "", app);
    EXPECT_EQ(error.message, server_close);
    EXPECT_TRUE(has_row(*app, "ZZFAULT"));
    EXPECT_TRUE(has_row(*app, "ZZAFTER"));
    EXPECT_GE(sim->count_log("quic reset-flood round "), 3u) << sim->log();
    EXPECT_EQ(sim->count_log("quic reset-flood blocked"), 0u) << sim->log();
}

// What a legal but hostile server may do with its streams. Each case plays the snapshot and the
// after-hours list, the fault, then ZZAFTER; the server closes after the last.
//
// Streams reset before their first byte: the library reports them opened and reset, never
// closed, and each must still give back its stream credit, or the server stops after 100.
TEST_F(QuicSim, StreamsResetBeforeTheirFirstByteGiveTheirCreditBack) {
    auto sim = start({"-quic-fault", "reset-empty", "-reset-count", "1000", "-close-after", "4"});
    auto app = make_shared_app(50);
    EXPECT_EQ(attempt(url(*sim), "", app).message, server_close);
    EXPECT_TRUE(has_row(*app, "ZZAFTER")) << sim->log();
    EXPECT_EQ(sim->count_log("quic reset-empty reset 1000 streams"), 1u) << sim->log();
}

// Hundreds of large messages written at once on concurrent streams: however full the streams
// ahead, the one being read always receives the rest of its message.
TEST_F(QuicSim, ManyLargeMessagesAtOnceAllComeThrough) {
    const int count = 300;
    auto sim = start({"-quic-fault", "big-burst", "-burst-count", std::to_string(count),
                      "-burst-bytes", "100000", "-close-after", std::to_string(count + 3)});
    auto app = make_shared_app(50);
    EXPECT_EQ(attempt(url(*sim), "", app).message, server_close);
    std::lock_guard lock(app->mutex);
    for (int k = 1; k <= count; ++k) {
        char sym[16];
        std::snprintf(sym, sizeof sym, "ZZBIG%03d", k);
        const SymbolRow* row = app->app.rows.find(sym);
        ASSERT_TRUE(row) << sym << " is missing\n" << sim->log();
        EXPECT_EQ(row->last, k);
    }
    EXPECT_TRUE(app->app.rows.contains("ZZAFTER"));
}

// A stream the server opens and leaves empty while it sends later ones: it is given up after
// the stall limit and the later messages go on in order, long before the server writes on it
// (20 s on); what it brings then is never applied.
TEST_F(QuicSim, AStreamLeftEmptyIsGivenUpAndTheRestGoOnInOrder) {
    const int count = 20;
    auto sim = start(
        {"-quic-fault", "empty-stream", "-seq-count", std::to_string(count), "-empty-hold", "20s"});
    auto app = make_shared_app(50);
    attempt_until(
        url(*sim), app, [&] { return sequence_fault(*app, count, 0).empty(); },
        std::chrono::seconds(15));
    EXPECT_EQ(sequence_fault(*app, count, 0), "") << sim->log();
    EXPECT_FALSE(has_row(*app, "ZZLATE"));
}

// Streams opened in order and written from the last to the first, the last far ahead of the
// first: nothing is given up that only comes later than its successors, within the stall limit.
TEST_F(QuicSim, StreamsWrittenFromTheLastToTheFirstComeInNumberOrder) {
    const int count = 90;
    auto sim = start({"-quic-fault", "far-ahead", "-seq-count", std::to_string(count),
                      "-close-after", std::to_string(count + 3)});
    auto app = make_shared_app(50);
    EXPECT_EQ(attempt(url(*sim), "", app).message, server_close);
    EXPECT_TRUE(has_row(*app, "ZZAFTER"));
    EXPECT_EQ(sequence_fault(*app, count, 1), "") << sim->log();
}

// A stream's number is its order: the simulator opens each group of streams in number order,
// then writes them in a seeded order never their own, some gaps long enough that the later
// stream's message is read well before the earlier one arrives; with loss, the library's resends
// reorder them too. Every message must be applied exactly once, in stream-number order, the
// snapshot first: any other order leaves another price on some row.
TEST_F(QuicSim, AppliesStreamsInNumberOrderHoweverTheirDataArrives) {
    struct Case {
        int count;
        int group;
        std::string gap;
        std::string loss;
    };
    const std::vector<Case> cases = {
        {6, 2, "40ms", "0"}, {9, 3, "30ms", "0"},   {12, 4, "25ms", "0"},
        {16, 8, "5ms", "0"}, {20, 1, "5ms", "0.1"}, {20, 4, "2ms", "0.15"},
    };
    for (int seed = 1; seed <= 3; ++seed) {
        for (const auto& c : cases) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(c.count) +
                         " messages in groups of " + std::to_string(c.group) + ", " + c.gap +
                         " apart, loss " + c.loss);
            // The snapshot and after-hours list, the sequence, then ZZAFTER.
            auto sim = start({"-quic-fault", "shuffle", "-seq-count", std::to_string(c.count),
                              "-shuffle-group", std::to_string(c.group), "-seq-gap", c.gap, "-loss",
                              c.loss, "-seed", std::to_string(seed), "-close-after",
                              std::to_string(c.count + 3)});
            auto app = make_shared_app(50);
            EXPECT_EQ(attempt(url(*sim), "", app).message, server_close);
            EXPECT_TRUE(has_row(*app, "ZZAFTER"));
            // The sequence's snapshot replaced the market; ZZAFTER came after it.
            EXPECT_EQ(sequence_fault(*app, c.count, 1), "") << sim->log();
        }
    }
}

// A link 25 ms away each way whose jitter reorders datagrams and that loses 5 % of them: every
// message is applied once, in stream order, and data only delayed by loss is never given up.
TEST_F(QuicSim, AppliesEveryMessageInOrderOverALossyDistantLink) {
    using namespace std::chrono_literals;
    const int count = 40;
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        auto sim = start({"-quic-fault", "shuffle", "-seq-count", std::to_string(count),
                          "-shuffle-group", "8", "-seq-gap", "2ms", "-seed", std::to_string(seed)});
        auto relay = link(*sim, {.delay = 25ms, .jitter = 10ms, .drop_share = 0.05, .seed = seed});
        auto app = make_shared_app(50);
        attempt_until(
            "quic://" + relay->endpoint_text(), app, [&] { return has_row(*app, "ZZAFTER"); },
            std::chrono::seconds(60));
        EXPECT_TRUE(has_row(*app, "ZZAFTER"));
        EXPECT_EQ(sequence_fault(*app, count, 1), "") << sim->log();
        EXPECT_GT(relay->to_client().dropped, 0u);
    }
}

// The server's close comes a few milliseconds after the last messages left it: they reached
// the client before the close did, so every one of them must be applied.
TEST_F(QuicSim, AppliesEveryMessageThatCameBeforeTheClose) {
    struct Case {
        int count;
        int tail;  // the last messages, sent back to back
        std::string gap;
        std::string close_delay;
    };
    const std::vector<Case> cases = {
        {20, 3, "5ms", "2ms"}, {12, 1, "5ms", "0s"},  {30, 6, "2ms", "1ms"},
        {4, 4, "0s", "2ms"},   {8, 2, "10ms", "5ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " messages " + c.gap + " apart, the last " +
                     std::to_string(c.tail) + " at once, closed " + c.close_delay + " later");
        auto sim = start({"-quic-fault", "close-burst", "-seq-count", std::to_string(c.count),
                          "-burst-tail", std::to_string(c.tail), "-seq-gap", c.gap, "-close-delay",
                          c.close_delay});
        auto app = make_shared_app(50);
        EXPECT_EQ(attempt(url(*sim), "", app).message, server_close);
        EXPECT_EQ(sequence_fault(*app, c.count, 0), "") << sim->log();
        EXPECT_TRUE(sim->wait_log("quic close-burst sent " + std::to_string(c.count) + " messages"))
            << sim->log();
    }
}

// A message of 1.5 MB that nothing follows is applied soon after its last byte left the
// server, without waiting for a later arrival. The bound only tells "soon" from "never".
TEST_F(QuicSim, AppliesALargeMessageThatNothingFollows) {
    auto sim = start({"-quic-fault", "big-update"});
    auto app = make_shared_app(50);
    bool sent = false;
    std::chrono::steady_clock::time_point sent_at;
    attempt_until(
        url(*sim), app,
        [&] {
            if (!sent && sim->count_log("quic fault big-update done") > 0) {
                sent = true;
                sent_at = std::chrono::steady_clock::now();
            }
            return has_row(*app, "ZZFAULT") ||
                   (sent && std::chrono::steady_clock::now() - sent_at > std::chrono::seconds(2));
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(sent) << sim->log();
    EXPECT_TRUE(has_row(*app, "ZZFAULT")) << "not applied 2 s after its last byte left\n"
                                          << sim->log();
    // Every row of the update: the market's 40, ZZBIG00001 on, and ZZFAULT.
    auto log = sim->log();
    auto at = log.find("rows=");
    ASSERT_NE(at, std::string::npos);
    std::lock_guard lock(app->mutex);
    EXPECT_EQ(app->app.rows.size(), 40u + std::stoul(log.substr(at + 5)));
}

TEST_F(QuicSim, ConnectsOnlyWhenTheReplyHoldsTheMarker) {
    struct Case {
        std::string reply;
        std::string error;
        bool connected;
    };
    const std::vector<Case> cases = {
        {"ok", server_close, true},
        {"long4096", server_close, true},
        {"long4097", "Response too large", false},
        {"not-utf8", "the reply line is not valid UTF-8", false},
        {"bare-ok", "QUIC auth failed: {status:ok}", false},
        {"no-marker", "QUIC auth failed: {\"status\":\"denied\"}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        auto sim = start({"-quic-reply", c.reply, "-close-after", "1"});
        auto app = make_shared_app(50);
        auto error = attempt(url(*sim), "", app);
        EXPECT_EQ(error.message, c.error);
        EXPECT_EQ(app->app.connected, c.connected);
        EXPECT_EQ(app->app.rows.size(), c.connected ? 40u : 0u);
        if (c.reply == "bare-ok" || c.reply == "no-marker") {
            EXPECT_TRUE(sim->wait_log("quic conn closed code=0x0 reason=\"auth-failed\""));
        }
    }
}

TEST_F(QuicSim, AWrongKeyClosesWithAuthFailed) {
    auto sim = start({"-api-key", "right key"});
    auto app = make_shared_app(50);
    auto error = attempt(url(*sim), "wrong key", app);
    EXPECT_EQ(error.message, R"(QUIC auth failed: {"status":"error","message":"invalid api key"})");
    EXPECT_FALSE(app->app.connected);
    EXPECT_TRUE(sim->wait_log("quic conn closed code=0x0 reason=\"auth-failed\"")) << sim->log();
}

TEST_F(QuicSim, SendsAKeyWithQuotesBackslashesAndControlCharactersIntact) {
    const std::string key = "a\"b\\c\td\x01\xc3\xa9";
    auto sim = start({"-api-key", key, "-close-after", "1"});
    auto app = make_shared_app(50);
    auto error = attempt(url(*sim), key, app);
    EXPECT_EQ(error.message, server_close);
    auto bytes = quic_auth_line(key).size();
    EXPECT_EQ(bytes, 31u + 18u);
    EXPECT_TRUE(
        sim->wait_log("quic auth key_ok=true bytes=" + std::to_string(bytes) + " form=exact"))
        << sim->log();
}

// A simulator named "localhost" listens on both loopback addresses, so these tests do not
// depend on which of them the resolver gives first.
TEST_F(QuicSim, SendsTheServerNameOnlyForAHostName) {
    {
        auto sim = start({"-close-after", "1"}, "localhost:0");
        auto app = make_shared_app(50);
        EXPECT_EQ(attempt("quic://localhost:" + std::to_string(sim->quic_port), "", app).message,
                  server_close);
        EXPECT_TRUE(sim->wait_log("sni=\"localhost\" alpn=[\"vantrel-scanner\"]")) << sim->log();
    }
    {
        auto sim = start({"-close-after", "1"});
        auto app = make_shared_app(50);
        EXPECT_EQ(attempt(url(*sim), "", app).message, server_close);
        EXPECT_TRUE(sim->wait_log("sni=\"\" alpn=[\"vantrel-scanner\"]")) << sim->log();
    }
}

TEST_F(QuicSim, ConnectsToAnIpv6Target) {
    std::unique_ptr<SimProcess> sim;
    try {
        sim = start({"-close-after", "1"}, "[::1]:0");
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    auto app = make_shared_app(50);
    auto error = attempt("quic://[::1]:" + std::to_string(sim->quic_port), "", app);
    EXPECT_EQ(error.message, server_close);
    EXPECT_EQ(app->app.rows.size(), 40u);
}

TEST_F(QuicSim, RefusesACertificateThatIsNotValidForTheServer) {
    struct Case {
        std::string cert;
        std::string host;
    };
    const std::vector<Case> cases = {
        {"wrong", "127.0.0.1"}, {"wrong", "localhost"}, {"expired", "127.0.0.1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert + " " + c.host);
        auto sim = start({}, c.host + ":0", c.cert);
        auto app = make_shared_app(50);
        auto error = attempt("quic://" + c.host + ":" + std::to_string(sim->quic_port), "", app);
        EXPECT_TRUE(error.message.starts_with("certificate refused: ")) << error.message;
        EXPECT_FALSE(app->app.connected);
        EXPECT_EQ(sim->log().find("quic auth"), std::string::npos);
    }
}

TEST_F(QuicSim, RefusesACertificateFromAnotherAuthority) {
    testing::TempDir other;
    testing::make_certs(other.path());
    trust(other.path() / "ca.pem");
    auto sim = start({});
    auto app = make_shared_app(50);
    auto error = attempt(url(*sim), "", app);
    EXPECT_TRUE(error.message.starts_with("certificate refused: ")) << error.message;
    EXPECT_FALSE(app->app.connected);
}

TEST_F(QuicSim, ASilentServerEndsTheConnectionAtTheIdleTimeOut) {
    auto sim = start({"-quic-fault", "silent"});
    auto app = make_shared_app(50);
    auto error = attempt(url(*sim), "", app);
    EXPECT_EQ(
        error.message,
        "QUIC uni stream error: timed out: no packet from the server within the idle time-out");
    EXPECT_EQ(app->app.rows.size(), 40u);
}

TEST_F(QuicSim, AServerThatNeverAnswersEndsTheHandshakeAtTheIdleTimeOut) {
    // A bound UDP port that takes every datagram and answers none; the handshake's own
    // deadline must not cut the attempt short of the idle time-out.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    auto app = make_shared_app(50);
    auto error = attempt("quic://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "", app);
    ::close(fd);
    EXPECT_EQ(error.message, "timed out: no packet from the server within the idle time-out");
}

TEST_F(QuicSim, TheLoopRetriesAfterEachFailure) {
    auto sim = start({"-api-key", "right key"});
    auto app = make_shared_app(50);
    boost::asio::io_context io;
    boost::asio::co_spawn(io, quic_consumer_loop(url(*sim), "wrong key", app),
                          boost::asio::detached);
    std::thread worker([&] { io.run(); });
    // Two refused attempts, each closed by the client, a pause apart.
    bool retried = sim->wait_log("quic conn closed code=0x0 reason=\"auth-failed\"",
                                 std::chrono::seconds(30), 2);
    io.stop();
    worker.join();
    EXPECT_TRUE(retried) << sim->log();
    EXPECT_FALSE(app->app.connected);
}

// ---- Timed tests. What they measure depends on the machine keeping pace with the feed, so they
// run in the timing lane: one at a time, on the optimised build, never under a sanitizer.

class QuicSimTiming : public QuicSim {};

// A message a millisecond, each in a datagram of its own: the client acknowledges them a batch
// at a time, not one packet for each.
TEST_F(QuicSimTiming, AcknowledgesABusyFeedInBatches) {
    auto sim = start({"-rate", "1000", "-batch", "1", "-close-after", "500"});
    auto count = testing::run_coroutine(count_streams(url(*sim)));
    ASSERT_EQ(count.streams, 500);
    std::cout << count.packets_sent << " packets for 500 messages a millisecond apart\n";
    // About one every other gathering, plus the handshake, the authentication and stream credit.
    EXPECT_LT(count.packets_sent, 500u / 15) << count.packets_sent << " packets";
}

// A feed of a message every 10 ms: too few datagrams come for the count, so each
// acknowledgement goes within the hold time, covering a few datagrams; the server never waits
// long enough to probe for one.
TEST_F(QuicSimTiming, AcknowledgesASlowFeedInTime) {
    auto sim = start({"-rate", "100", "-batch", "1", "-close-after", "60"});
    auto count = testing::run_coroutine(count_streams(url(*sim)));
    ASSERT_EQ(count.streams, 60);
    std::cout << count.packets_sent << " packets for 60 messages 10 ms apart\n";
    // About one for every four datagrams, plus the handshake's and the authentication's: about
    // 21 in all; waiting for the count would send about 10.
    EXPECT_GE(count.packets_sent, 16u) << count.packets_sent << " packets";
}

// How fast a large message can come is the client's to say: the server sends no more than the
// credit it was given. Credit held back for the next acknowledgement, while the reader sleeps
// through a gathering, costs a gathering per window: half a second for 1.5 MB, in every round.
// Given when the server needs it, the message comes at the speed of the loopback: 50 to 80 ms
// here, the first round of a process a little slower, and a round that other work on the machine
// delays up to about 150 ms. So no round may take half of that half second, and the fastest,
// which no such delay reaches, not a quarter of it: a client holding back the credit of a few
// windows for a gathering each fails.
TEST_F(QuicSimTiming, ALargeMessageComesAsFastAsTheServerSendsIt) {
    double fastest = 1e9;
    for (int round = 0; round < 3; ++round) {
        auto sim = start({"-quic-fault", "big-update"});
        auto app = make_shared_app(50);
        attempt_until(
            url(*sim), app, [&] { return has_row(*app, "ZZFAULT"); }, std::chrono::seconds(30));
        ASSERT_TRUE(has_row(*app, "ZZFAULT")) << sim->log();
        const std::string log = sim->log();
        const std::string mark = "its last datagram left ";
        const auto at = log.find(mark);
        ASSERT_NE(at, std::string::npos) << log;
        // A Go duration: "61.234ms", "1.2s" or "950µs".
        const std::string text =
            log.substr(at + mark.size(), log.find(' ', at + mark.size()) - at - mark.size());
        double ms = std::stod(text);
        if (text.find("ms") == std::string::npos)
            ms *= text.find("µs") != std::string::npos ? 0.001 : 1000.0;
        std::cout << "1.5 MB left the server in " << text << "\n";
        EXPECT_LT(ms, 250.0) << "1.5 MB took " << text << " to leave the server";
        fastest = std::min(fastest, ms);
    }
    EXPECT_LT(fastest, 125.0) << "1.5 MB took " << fastest << " ms at best to leave the server";
}

}  // namespace
}  // namespace tickdeck

namespace tickdeck {
namespace {

// How far the state is behind the feed: the clock minus the time the ZZMARK row carries (the
// simulator's -marker-every), in milliseconds; nothing before the first marker.
std::optional<long> marker_lag(SharedApp& shared) {
    std::lock_guard lock(shared.mutex);
    const SymbolRow* row = shared.app.rows.find("ZZMARK");
    if (!row) return std::nullopt;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return long((now - std::llround(row->last * 1000)) % 10'000'000);
}

// A link 50 ms away each way. One message a millisecond: the screen must not fall behind by
// more than the link's delay and a quarter of a second. The server learns of new stream credit
// a round trip late, so credit sized for loopback (100 streams) holds it to 1,000 messages per
// second only below a 100 ms round trip.
TEST_F(QuicSimTiming, KeepsUpWithOneMessageAMillisecondOverADistantLink) {
    using namespace std::chrono_literals;
    auto sim = start({"-symbols", "2000", "-rate", "1000", "-batch", "2", "-marker-every", "50ms"});
    auto relay = link(*sim, {.delay = 50ms});
    auto app = make_shared_app(50);
    long worst = 0;
    int samples = 0;
    const auto began = std::chrono::steady_clock::now();
    attempt_until(
        "quic://" + relay->endpoint_text(), app,
        [&] {
            const auto since = std::chrono::steady_clock::now() - began;
            if (since > 3s) {
                if (auto lag = marker_lag(*app)) {
                    worst = std::max(worst, *lag);
                    ++samples;
                }
            }
            return since > 10s;
        },
        std::chrono::seconds(12));
    EXPECT_GT(samples, 100);
    EXPECT_LE(worst, 50 + 250);
}

// A 9,000-symbol snapshot (about 1.9 MB) over a link with a 100 ms round trip: on screen within
// ten round trips of the start, and 0.3 s.
TEST_F(QuicSimTiming, ShowsALargeSnapshotWithinTenRoundTripsOverADistantLink) {
    using namespace std::chrono_literals;
    auto sim = start({"-symbols", "9000"});
    auto relay = link(*sim, {.delay = 50ms});
    auto app = make_shared_app(50);
    const auto began = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration shown{};
    attempt_until(
        "quic://" + relay->endpoint_text(), app,
        [&] {
            std::lock_guard lock(app->mutex);
            if (app->app.rows.size() < 9000) return false;
            shown = std::chrono::steady_clock::now() - began;
            return true;
        },
        std::chrono::seconds(30));
    EXPECT_GT(shown.count(), 0);
    EXPECT_LE(shown, 10 * 100ms + 300ms);
}

}  // namespace
}  // namespace tickdeck
