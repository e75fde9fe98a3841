// The WebSocket reader, over TCP and over TLS, against a server that writes generated streams of
// update messages cut anywhere: frames split at any byte, a message in several frames, pings
// between them, several frames or records in one write, TLS records of any size, pauses between
// writes, a close frame anywhere, and then the connection left open, ended or reset. Some cases
// begin with a steady feed, so that the reader gathers; the others find it waiting plainly.
//
// After its last byte the server sends nothing more: a message that waits for a later arrival is
// then never applied. Every message that came whole (before any close frame) must be applied
// exactly once, in order, soon after it came; "soon" is a generous bound that only tells a
// message held back for seconds, or for ever, from one applied at once. Each case comes from a
// seed; a failure prints it, and TICKDECK_WS_CASE=<seed> runs that case alone
// (TICKDECK_WS_SEED=<number> draws other cases).
#include "ws_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "data/app.hpp"
#include "ws_scripted_server.hpp"

namespace tickdeck {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::ScriptedWsServer;
using testing::ws_frame;
namespace opcode = testing::ws_opcode;

constexpr std::size_t npos = std::string::npos;

// How long after it came a message may take to be applied, however loaded the machine: far
// above a gathering, far below the closing handshake's five seconds of grace.
constexpr auto applied_within = milliseconds(1500);

// A small generator of its own, so that a seed means the same case everywhere.
class Dice {
public:
    explicit Dice(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = state_ += 0x9e3779b97f4a7c15ULL;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // From `low` to `high`, both included.
    std::size_t between(std::size_t low, std::size_t high) {
        return low + std::size_t(next() % (high - low + 1));
    }
    bool percent(unsigned p) { return next() % 100 < p; }

private:
    std::uint64_t state_;
};

// How the server ends: it sends nothing more and leaves the connection open (with or without a
// close frame first), or ends it with FIN (with or without a close frame first) or with RST.
enum class End { Open, CloseOpen, CloseFin, Fin, Reset };

const char* end_name(End end) {
    switch (end) {
        case End::Open:
            return "nothing more, TCP left open";
        case End::CloseOpen:
            return "close frame, TCP left open";
        case End::CloseFin:
            return "close frame, then FIN";
        case End::Fin:
            return "FIN";
        case End::Reset:
            return "RST";
    }
    return "";
}
bool sends_close(End end) {
    return end == End::CloseOpen || end == End::CloseFin;
}
bool ends_connection(End end) {
    return end == End::CloseFin || end == End::Fin || end == End::Reset;
}

// What a test draws its cases from.
struct Shape {
    bool tls = false;
    std::vector<End> ends;  // the ends to choose from; all when empty
    // The last write holds the ends of the last two messages (over TLS, the last one's in a later
    // record) and the close frame if any.
    bool tail_together = false;
};

// The update numbered `index`: a row of its own, "M<index>", and the row "SEQ", both with the
// number as their volume, and padding of `pad` bytes in a key the reader ignores.
std::string update_text(std::size_t index, std::size_t pad) {
    const std::string n = std::to_string(index);
    auto row = [&n](const std::string& sym) {
        return "{\"sym\":\"" + sym + "\",\"last\":1.5,\"vol\":" + n +
               ",\"hod\":1.5,\"hodc\":0,\"dvol\":150,\"tc\":1,\"vpm\":1}";
    };
    return "{\"type\":\"update\",\"symbols\":[" + row("M" + n) + "," + row("SEQ") + "],\"pad\":\"" +
           std::string(pad, 'x') + "\"}";
}

// Mostly small messages, some larger than Beast reads at once or than a record, a few above the
// gathering's threshold, and now and then one whose frame needs the 64-bit length.
std::size_t draw_pad(Dice& dice) {
    const auto p = dice.between(0, 99);
    if (p < 50) return 0;
    if (p < 80) return dice.between(1, 400);
    if (p < 95) return dice.between(400, 5000);
    if (p < 98) return dice.between(16 * 1024, 40 * 1024);
    return dice.between(64 * 1024, 80 * 1024);
}

// The bytes of the connection above TLS, from the server: the pieces (the upgrade response,
// frames) one after another, with where each ends and a letter for each: R the response, T a
// message's first frame, C a continuation, P a ping, X the close frame.
struct PlainStream {
    std::string bytes;
    std::vector<std::size_t> piece_ends;
    std::string layout;
    std::size_t response_end = 0;           // when the response is part of it
    std::vector<std::size_t> message_ends;  // of its messages, in order
    std::vector<std::size_t> message_sizes;
    std::size_t close_end = npos;
    std::size_t messages_before_close = 0;

    void add(char kind, const std::string& piece) {
        layout += kind;
        bytes += piece;
        piece_ends.push_back(bytes.size());
    }
};

// After `head` (the upgrade response, or nothing), `count` messages numbered from `first`, each
// in one to three frames cut anywhere (an empty fragment included) with now and then a ping
// before a frame, and the close frame after the first `close_at` of them (npos: none).
PlainStream draw_stream(Dice& dice, const std::string& head, std::size_t first, std::size_t count,
                        std::size_t close_at) {
    PlainStream plain;
    if (!head.empty()) {
        plain.add('R', head);
        plain.response_end = plain.bytes.size();
    }
    plain.messages_before_close = count;
    std::size_t pings = 0;
    for (std::size_t i = 0; i <= count; ++i) {
        if (i == close_at) {
            plain.add('X', ws_frame(opcode::close,
                                    std::string("\x03\xe8", 2) + "bye"));  // 1000, a normal closure
            plain.close_end = plain.bytes.size();
            plain.messages_before_close = i;
        }
        if (i == count) break;
        const std::string message = update_text(first + i, draw_pad(dice));
        std::vector<std::size_t> bounds{0, message.size()};
        for (std::size_t frames = dice.percent(60) ? 1 : dice.between(2, 3); frames > 1; --frames)
            bounds.push_back(dice.between(0, message.size()));
        std::sort(bounds.begin(), bounds.end());
        for (std::size_t f = 0; f + 1 < bounds.size(); ++f) {
            if (dice.percent(10))
                plain.add('P', ws_frame(opcode::ping, "p" + std::to_string(pings++)));
            const std::string_view fragment =
                std::string_view(message).substr(bounds[f], bounds[f + 1] - bounds[f]);
            plain.add(f == 0 ? 'T' : 'C', ws_frame(f == 0 ? opcode::text : opcode::continuation,
                                                   fragment, f + 2 == bounds.size()));
        }
        plain.message_ends.push_back(plain.bytes.size());
        plain.message_sizes.push_back(message.size());
    }
    return plain;
}

// One unit of the bytes on the wire: a TLS record, or a piece of the stream itself without TLS.
struct Unit {
    std::size_t plain_end, wire_begin, wire_end;
};

struct Wire {
    std::string bytes;
    std::vector<Unit> units;

    // The unit that holds the plain byte just before `plain_end`: the stream up to there has come
    // whole once the wire has come to its end.
    const Unit& holding_end_of(std::size_t plain_end) const {
        return *std::lower_bound(units.begin(), units.end(), plain_end,
                                 [](const Unit& u, std::size_t end) { return u.plain_end < end; });
    }
};

// Cuts the stream into TLS records of every size up to the largest, some ending where a piece
// ends, one ending at `boundary` when given.
std::vector<std::size_t> draw_record_ends(Dice& dice, const PlainStream& plain,
                                          std::size_t boundary) {
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at < plain.bytes.size();) {
        const auto p = dice.between(0, 99);
        std::size_t end;
        if (p < 25) {
            end = at + dice.between(1, 16);
        } else if (p < 60) {
            end = at + dice.between(17, 1500);
        } else if (p < 85) {
            end = at + dice.between(1501, 16384);
        } else {
            end = *std::upper_bound(plain.piece_ends.begin(), plain.piece_ends.end(), at);
        }
        end = std::min({end, at + 16384, plain.bytes.size()});
        if (boundary > at && boundary < end) end = boundary;
        ends.push_back(end);
        at = end;
    }
    return ends;
}

Wire to_wire(ScriptedWsServer& server, bool tls, Dice& dice, const PlainStream& plain,
             std::size_t boundary) {
    Wire wire;
    const auto ends = tls ? draw_record_ends(dice, plain, boundary) : plain.piece_ends;
    std::size_t at = 0;
    for (const std::size_t end : ends) {
        const std::size_t begin = wire.bytes.size();
        wire.bytes += server.seal(std::string_view(plain.bytes).substr(at, end - at));
        wire.units.push_back({end, begin, wire.bytes.size()});
        at = end;
    }
    return wire;
}

// Where the writes of the first `sent` bytes of `wire` end, that one aside: anywhere, or at or
// just around a unit's bounds (inside a frame's header, say).
std::vector<std::size_t> draw_write_ends(Dice& dice, const Wire& wire, std::size_t sent) {
    std::vector<std::size_t> ends;
    const std::size_t count = std::array<std::size_t, 7>{0, 1, 2, 3, 4, 6, 10}[dice.between(0, 6)];
    for (std::size_t k = 0; k < count && sent > 1; ++k) {
        std::size_t at = dice.between(1, sent - 1);
        if (dice.percent(50)) {
            const Unit& u = wire.units[dice.between(0, wire.units.size() - 1)];
            at = (dice.percent(50) ? u.wire_begin : u.wire_end) + dice.between(0, 4);
            at = at >= 2 ? at - 2 : 0;
        }
        if (at > 0 && at < sent) ends.push_back(at);
    }
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    return ends;
}

milliseconds draw_pause(Dice& dice) {
    const auto p = dice.between(0, 99);
    if (p < 45) return milliseconds(0);
    if (p < 80) return milliseconds(dice.between(1, 5));
    return milliseconds(dice.between(20, 40));  // a gathering that finds nothing, or a plain wait
}

struct Write {
    milliseconds pause;  // before it
    std::string bytes;
};

// A case's whole exchange after the upgrade request: the writes, then the end.
struct Script {
    std::vector<Write> writes;
    milliseconds pause_before_end{0};
    End end = End::Open;
    bool upgrade_sent = true;  // the upgrade response came whole
    // For each message that came whole before any close frame, in order (they are the first
    // ones): the write after which it had all come.
    std::vector<std::size_t> due_after;
    std::string description;
    // The shapes that matter: whether the reader gathered first; over TLS, two or more records in
    // the last write, the last message ending in a later one, on a connection then left quiet;
    // a message in the same write as the close frame, TCP left open.
    bool steady = false;
    bool records_together_quietly = false;
    bool update_with_close_left_open = false;
};

// Messages each alone and 4 ms apart: the reader finds the feed steady and gathers.
constexpr std::size_t steady_messages = 6;
constexpr milliseconds steady_gap{4};

// Draws the case of `seed` (odd: it begins with a steady feed) of `shape`, sealed by `server`,
// which has taken the upgrade request that `response` answers.
Script make_script(std::uint64_t seed, Dice& dice, const Shape& shape, ScriptedWsServer& server,
                   const std::string& response) {
    Script script;
    std::ostringstream text;
    text << (shape.tls ? "wss, " : "ws, ");
    script.steady = (seed & 1) != 0;
    script.end = shape.ends.empty()
                     ? std::array{End::Open, End::CloseOpen, End::CloseOpen, End::CloseFin,
                                  End::Fin,  End::Fin,       End::Reset}[dice.between(0, 6)]
                     : shape.ends[dice.between(0, shape.ends.size() - 1)];

    // The steady start, each message its own write; else the response goes with the rest.
    std::size_t first = 0;
    if (script.steady) {
        script.writes.push_back({milliseconds(0), server.seal(response)});
        for (; first < steady_messages; ++first) {
            script.writes.push_back(
                {steady_gap, server.seal(ws_frame(opcode::text, update_text(first, 0)))});
            script.due_after.push_back(script.writes.size() - 1);
        }
        text << "steady start of " << steady_messages << " messages " << steady_gap.count()
             << " ms apart, then ";
    }
    const std::size_t count = dice.between(shape.tail_together ? 2 : 1, 8);
    const std::size_t close_at = !sends_close(script.end) ? npos
                                 : shape.tail_together || dice.percent(75)
                                     ? count
                                     : dice.between(0, count - 1);
    const PlainStream plain =
        draw_stream(dice, script.steady ? "" : response, first, count, close_at);
    text << count << " messages of";
    for (const std::size_t size : plain.message_sizes) text << ' ' << size;
    text << " bytes, pieces " << plain.layout;

    // Over TLS, the records (with the tail together, the next to last message ends one); the end
    // of the stream cut off, or a close_notify after it.
    const std::size_t boundary = shape.tail_together ? plain.message_ends[count - 2] : npos;
    Wire wire = to_wire(server, shape.tls, dice, plain, boundary);
    if (shape.tls) text << " in " << wire.units.size() << " records";
    std::size_t sent = wire.bytes.size();
    if (ends_connection(script.end) && dice.percent(35) && sent > 1) {
        sent = dice.between(1, sent - 1);
        text << ", cut off after byte " << sent << " of " << wire.bytes.size();
    } else if (shape.tls && (script.end == End::Fin || script.end == End::CloseFin) &&
               dice.percent(50)) {
        wire.bytes += server.close_notify();
        sent = wire.bytes.size();
        text << ", then close_notify";
    }

    // The writes; with the tail together, none begins after the unit that ends the next to last
    // message (over TLS) or holds the last message's last frame.
    std::vector<std::size_t> ends = draw_write_ends(dice, wire, sent);
    if (shape.tail_together) {
        const std::size_t tail =
            wire.holding_end_of(plain.message_ends[count - (shape.tls ? 2 : 1)]).wire_begin;
        ends.erase(std::upper_bound(ends.begin(), ends.end(), tail), ends.end());
    }
    ends.push_back(sent);
    const std::size_t first_body_write = script.writes.size();
    text << "; " << ends.size() << " writes (pause ms/bytes):";
    for (std::size_t w = 0, at = 0; w < ends.size(); at = ends[w++]) {
        const milliseconds pause = w > 0           ? draw_pause(dice)
                                   : script.steady ? steady_gap
                                                   : milliseconds(0);
        script.writes.push_back({pause, wire.bytes.substr(at, ends[w] - at)});
        text << ' ' << pause.count() << '/' << ends[w] - at;
    }
    script.pause_before_end =
        dice.percent(50) ? milliseconds(0) : milliseconds(dice.between(1, 20));
    text << "; after " << script.pause_before_end.count() << " ms: " << end_name(script.end);
    script.description = text.str();

    // When each message had come whole, and the shapes of the case.
    auto write_holding = [&](std::size_t wire_end) {
        return first_body_write +
               std::size_t(std::lower_bound(ends.begin(), ends.end(), wire_end) - ends.begin());
    };
    if (!script.steady)
        script.upgrade_sent = wire.holding_end_of(plain.response_end).wire_end <= sent;
    std::size_t last_unit =
        npos;  // the unit that ends the last message due, of those in the stream
    for (std::size_t i = 0; i < plain.messages_before_close; ++i) {
        const Unit& u = wire.holding_end_of(plain.message_ends[i]);
        if (u.wire_end > sent) break;
        script.due_after.push_back(write_holding(u.wire_end));
        last_unit = std::size_t(&u - wire.units.data());
    }
    if (last_unit == npos) return script;
    const std::size_t last_write_begin = ends.size() > 1 ? ends[ends.size() - 2] : 0;
    script.records_together_quietly =
        shape.tls && (script.end == End::Open || script.end == End::CloseOpen) &&
        script.due_after.back() == script.writes.size() - 1 && last_unit > 0 &&
        wire.units[last_unit - 1].wire_end > last_write_begin;
    if (script.end == End::CloseOpen) {
        const Unit& close_unit = wire.holding_end_of(plain.close_end);
        script.update_with_close_left_open =
            close_unit.wire_end <= sent &&
            write_holding(close_unit.wire_end) == script.due_after.back();
    }
    return script;
}

// What the feed has applied, seen at each change of the state: the message rows in the order
// they first came, when each came, whether "SEQ" ever went back to an older message, and the
// connection flag's course.
struct Applied {
    std::vector<std::size_t> order;
    std::vector<Clock::time_point> at;
    bool seq_went_back = false;
    bool connected = false;
    bool ended = false;  // connected, then not
};

class AppliedLog {
public:
    AppliedLog() {
        std::lock_guard lock(app_->mutex);
        app_->loop_asleep = true;
    }
    const AppHandle& app() const { return app_; }

    // Waits until `done` holds of what was applied, or until `deadline`.
    Applied wait_until(Clock::time_point deadline,
                       const std::function<bool(const Applied&)>& done) {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, deadline, [&] { return done(applied_); });
        return applied_;
    }

private:
    // Called by the feed after each change of the state, as the screen's loop would be woken.
    void look() {
        const auto now = Clock::now();
        std::vector<std::size_t> added;
        std::optional<std::int64_t> seq;
        bool connected;
        {
            std::lock_guard lock(app_->mutex);
            const RowStore& rows = app_->app.rows;
            for (; scanned_ < rows.size(); ++scanned_) {
                const std::string& sym = rows.row(scanned_).sym;
                if (sym.starts_with('M')) added.push_back(std::stoul(sym.substr(1)));
            }
            if (const SymbolRow* row = rows.find("SEQ")) seq = row->vol;
            connected = app_->app.connected;
            app_->loop_asleep = true;  // to be called again at the next change
        }
        std::lock_guard lock(mutex_);
        for (const std::size_t index : added) {
            applied_.order.push_back(index);
            applied_.at.push_back(now);
        }
        if (seq && *seq < last_seq_) applied_.seq_went_back = true;
        if (seq) last_seq_ = *seq;
        if (applied_.connected && !connected) applied_.ended = true;
        applied_.connected = connected;
        changed_.notify_all();
    }

    AppHandle app_ = make_shared_app(100, [this] { look(); });
    std::size_t scanned_ =
        0;  // rows looked at; by one thread at a time, as the feed changes the state
    std::mutex mutex_;
    std::condition_variable changed_;
    Applied applied_;
    std::int64_t last_seq_ = -1;
};

// What is wrong with what the feed applied, if anything.
std::optional<std::string> check(const Script& script,
                                 const std::vector<Clock::time_point>& written,
                                 Clock::time_point checked, const Applied& applied) {
    std::ostringstream out;
    const std::size_t due = script.due_after.size();
    auto ms = [](Clock::duration d) { return std::chrono::duration_cast<milliseconds>(d).count(); };
    for (std::size_t k = 0; k < applied.order.size(); ++k) {
        if (k >= due) {
            out << "message " << applied.order[k] << " was applied, though only " << due
                << " came whole before the end or the close frame";
            return out.str();
        }
        if (applied.order[k] != k) {
            out << "message " << applied.order[k] << " was applied in the place of message " << k;
            return out.str();
        }
        const auto late = applied.at[k] - written[script.due_after[k]];
        if (late > applied_within) {
            out << "message " << k << " was applied " << ms(late)
                << " ms after it came whole (write " << script.due_after[k] << ")";
            return out.str();
        }
    }
    if (applied.order.size() < due) {
        const std::size_t k = applied.order.size();
        out << applied.order.size() << " of " << due << " messages applied: message " << k
            << " had come whole (write " << script.due_after[k] << " of " << script.writes.size()
            << ") " << ms(checked - written[script.due_after[k]])
            << " ms before, and was not applied";
        return out.str();
    }
    if (applied.seq_went_back) return "an older message was applied again after a newer one";
    if (ends_connection(script.end) && script.upgrade_sent && !applied.ended)
        return "the end of the connection was not seen";
    return std::nullopt;
}

// Plays one case against the client; what was wrong, if anything.
std::optional<std::string> run_case(std::uint64_t seed, const Shape& shape, Script& script) {
    Dice dice(seed);
    const bool tls12 = shape.tls && dice.percent(25);
    ScriptedWsServer server(shape.tls);
    AppliedLog log;
    asio::io_context io{1};
    asio::co_spawn(io, ws_consumer_loop(server.url(), log.app()), asio::detached);
    std::thread feed([&io] { io.run(); });
    struct Stop {
        asio::io_context& io;
        std::thread& feed;
        ~Stop() {
            io.stop();
            feed.join();
        }
    } stop{io, feed};

    script = make_script(seed, dice, shape, server, server.accept_upgrade(tls12));
    if (tls12) script.description = "TLS 1.2 at most, " + script.description;
    std::vector<Clock::time_point> written;
    for (const Write& w : script.writes) {
        std::this_thread::sleep_for(w.pause);
        server.write(w.bytes);
        written.push_back(Clock::now());
    }
    std::this_thread::sleep_for(script.pause_before_end);
    if (script.end == End::CloseFin || script.end == End::Fin) server.finish();
    if (script.end == End::Reset) server.reset();

    const std::size_t due = script.due_after.size();
    const bool ends = ends_connection(script.end) && script.upgrade_sent;
    const Applied applied = log.wait_until(Clock::now() + applied_within, [&](const Applied& a) {
        return a.order.size() >= due && (!ends || a.ended);
    });
    return check(script, written, Clock::now(), applied);
}

std::optional<std::uint64_t> number_from_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::strtoull(value, nullptr, 10);
}

// Plays `count` cases of `shape`, each from a seed drawn from the test's `salt` and the base
// seed, or the one case TICKDECK_WS_CASE names; stops at the first that fails. Odd seeds begin
// with a steady feed, even ones do not, and they alternate. When all were played, the generator
// must still have made the shape that matters (`matters`) in at least `at_least` of them.
using ScriptFlag = bool Script::*;
void play_cases(const Shape& shape, std::uint64_t salt, int count, ScriptFlag matters,
                int at_least) {
    std::vector<std::uint64_t> seeds;
    const auto one = number_from_env("TICKDECK_WS_CASE");
    if (one) {
        seeds.push_back(*one);
    } else {
        Dice seeder(number_from_env("TICKDECK_WS_SEED").value_or(20240607) * 31 + salt);
        for (int i = 0; i < count; ++i)
            seeds.push_back((seeder.next() & ~std::uint64_t{1}) | std::uint64_t(i & 1));
    }
    int made = 0;
    for (const std::uint64_t seed : seeds) {
        Script script;
        std::optional<std::string> failure;
        try {
            failure = run_case(seed, shape, script);
        } catch (const std::exception& e) {
            failure = std::string("the case could not be played: ") + e.what();
        }
        if (failure) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            FAIL() << "case " << seed << " (TICKDECK_WS_CASE=" << seed
                   << " --gtest_filter=" << test->test_suite_name() << '.' << test->name()
                   << " plays it alone): " << *failure << "\n  the case: " << script.description;
        }
        made += script.*matters;
    }
    if (!one) {
        EXPECT_GE(made, at_least) << "the generator no longer makes the cases that matter here";
    }
}

TEST(WsReader, PlainStreamsCutAnywhereAreAppliedWholeAndAtOnce) {
    play_cases(Shape{false, {}, false}, 1, 40, &Script::update_with_close_left_open, 1);
}

TEST(WsReader, TlsStreamsCutAnywhereAreAppliedWholeAndAtOnce) {
    play_cases(Shape{true, {}, false}, 2, 40, &Script::records_together_quietly, 1);
}

// Records read together: OpenSSL hands the later ones back without reading the socket, and the
// feed then goes quiet.
TEST(WsReader, TlsRecordsReadTogetherOnAQuietFeedAreAllApplied) {
    play_cases(Shape{true, {End::Open, End::CloseOpen}, true}, 3, 10,
               &Script::records_together_quietly, 10);
}

// An update read with the close frame, the server then keeping TCP open.
TEST(WsReader, PlainUpdateReadWithTheCloseFrameIsAppliedWhileTcpStaysOpen) {
    play_cases(Shape{false, {End::CloseOpen}, true}, 4, 10, &Script::update_with_close_left_open,
               10);
}

}  // namespace
}  // namespace tickdeck
