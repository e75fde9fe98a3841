// The receiving side of a QUIC connection's streams, kept apart from the library: what each
// stream has delivered, which server streams wait to be accepted, and what the client owes
// the server back (connection window for bytes nobody will read, stream credit for streams
// that are over).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quic_credit.hpp"
#include "quic_error.hpp"

namespace tickdeck {

// Whether a stream ID names a unidirectional stream that the server opened (RFC 9000 2.1).
constexpr bool is_server_uni_stream(std::int64_t id) {
    return (id & 0x3) == 0x3;
}

// The rule for a stream that holds the rest back. Streams are read in number order, so a stream
// that brings nothing holds back every later one. Once a later stream has shown up, the stream
// the reader waits for (the next one, not shown up yet, or the one being read) is given up when
// it has brought nothing for `stall_limit`: four probe time-outs of the connection, and at least
// a second, longer than loss recovery takes to bring data that was only delayed. A stream given
// up is stopped (STOP_SENDING), and nothing it brings later is applied.
inline constexpr std::uint64_t stall_floor_ns = 1'000'000'000;
constexpr std::uint64_t stall_limit(std::uint64_t pto_ns) {
    return 4 * pto_ns > stall_floor_ns ? 4 * pto_ns : stall_floor_ns;
}

// How long the stream the reader waits for has held the rest back without bringing anything.
class StallClock {
public:
    // The reader, at `now`, waits on a stream while a later one has shown up (`holding`); the
    // stream brought something since the last call (`progressed`). Whether it has brought
    // nothing for `limit` while holding the rest back.
    bool expired(std::uint64_t now, bool holding, bool progressed, std::uint64_t limit) {
        if (!holding) {
            since_.reset();
            return false;
        }
        if (progressed || !since_) since_ = now;
        return now - *since_ >= limit;
    }
    // When it expires, if the stream still brings nothing; none while it holds nothing back.
    std::optional<std::uint64_t> deadline(std::uint64_t limit) const {
        if (!since_) return std::nullopt;
        return *since_ + limit;
    }
    void reset() { since_.reset(); }

private:
    std::optional<std::uint64_t> since_;
};

class QuicStreams {
public:
    QuicStreams() = default;

    // --- what the library reports ---

    // The library reported a server stream as opened: its credit is ours to give back.
    void on_open(std::int64_t id);
    // Bytes in order; `fin` when nothing follows them. Bytes for a stream that can no longer
    // be read (reset or released) are owed back to the connection window at once.
    void on_data(std::int64_t id, std::span<const std::uint8_t> data, bool fin);
    // The server reset the stream: whatever it delivered and was not read is lost to the
    // reader and owed back to the connection window.
    void on_reset(std::int64_t id, std::uint64_t app_error_code);
    // The library has closed the stream; nothing more arrives on it.
    void on_close(std::int64_t id);
    // A stream the client opened.
    void add_local(std::int64_t id);

    // --- what the reader does ---

    // The next server stream in ID order, once it has shown up (opened, with data, or reset);
    // it counts as accepted from now on. A stream's number is its place in the feed: a later
    // stream that shows up first waits for it. Once the connection is over (`connection_over`)
    // no earlier stream can still come, and the lowest that has shown up is next.
    std::optional<std::int64_t> accept(bool connection_over = false);

    struct ReadStep {
        std::size_t copied = 0;            // bytes copied into the front of `out`
        std::optional<std::string> error;  // why no more bytes can ever come, once none can
    };
    // Copies up to out.size() received bytes. The error tells that the rest of `out` can never
    // be filled: the stream was reset (nothing is copied then), or it ended or closed with
    // fewer bytes, or it is unknown or released. The reader gives the copied bytes back to
    // the windows itself.
    ReadStep read_some(std::int64_t id, std::span<std::uint8_t> out);

    // More window for the stream, whose reader wants `wanted` more bytes than it has read: the
    // window covers them (stream_window_extension). Counted as given; zero when none is needed.
    std::uint64_t widen(std::int64_t id, std::uint64_t wanted);

    struct Release {
        bool stop_sending = false;  // still coming: ask the server to stop sending (STOP_SENDING)
    };
    // Done with a stream: what was received and not read is owed back to the connection
    // window. A second release, or one of an unknown stream, owes nothing.
    Release release(std::int64_t id);

    // --- what is owed to the server ---

    // Bytes handed to us that will never be read, since the last call: each byte once.
    std::uint64_t take_unread_dropped();
    // The same, without taking them.
    std::uint64_t unread_dropped() const { return unread_dropped_; }

    // Server streams that have ended since the last call: each once, when it is both released by
    // the reader and over (the library closed it, or the server reset it). Their credit is owed
    // back (QuicCredit), so a server that ignores our STOP_SENDING never has more open than it
    // was allowed.
    std::uint64_t take_streams_ended() { return std::exchange(streams_ended_, 0); }

    // How many server streams the server has used up: every ID up to the highest one that has
    // shown up, whether or not the library reported each of them.
    std::uint64_t server_streams_used() const { return server_streams_used_; }

    // Whether a later server stream has shown up and waits to be accepted.
    bool later_waiting() const { return !incoming_.empty(); }
    // Whether the next server stream in order has not shown up while a later one has: the next
    // holds the rest back.
    bool next_missing() const { return !incoming_.empty() && *incoming_.begin() != next_accepted_; }
    // Gives up the next server stream in order, which has not shown up: it counts as accepted
    // and released. What it brings later is dropped, and it is stopped once it shows up.
    void pass_over_next();
    // Windows grown for streams waiting their turn since the last call, each as (stream, bytes
    // more), handed to `grow` once (see quic_credit.hpp).
    template <class Grow>
    void take_grown(Grow grow) {
        for (const auto& [id, more] : grown_) grow(id, more);
        grown_.clear();
    }
    bool grown_due() const { return !grown_.empty(); }
    // What the windows of the streams waiting their turn have grown by, all together.
    std::uint64_t ahead_granted() const { return ahead_granted_; }
    // The end of a stream's window: the most it may bring.
    std::uint64_t window_end(std::int64_t id) const;

    // Streams to stop (STOP_SENDING) that showed up after they were given up, since the last call.
    std::vector<std::int64_t> take_stops_due() { return std::exchange(stops_due_, {}); }
    bool stops_due() const { return !stops_due_.empty(); }

    // Streams with state kept: a stream that is released and over keeps none.
    std::size_t size() const { return streams_.size(); }

private:
    struct Stream {
        std::string data;  // received and not yet read, from read_pos on
        std::size_t read_pos = 0;
        std::uint64_t consumed = 0;                // bytes read so far
        std::uint64_t limit = quic_stream_window;  // the end of the stream's window
        std::uint64_t ahead_grant = 0;             // how much it grew while it waited its turn
        bool length_seen = false;                  // its message's length has been looked at
        bool fin = false;
        bool reset = false;
        std::uint64_t reset_code = 0;
        bool opened = false;
        bool closed = false;
        bool accepted = false;
        bool released = false;
        bool stop_due = false;  // given up before it showed up: stopped once it does

        std::size_t unread() const { return data.size() - read_pos; }
        // A message's worth of memory stays, for the stream that takes this one's place.
        void drop() {
            data.clear();
            if (data.capacity() > kept_capacity) data.shrink_to_fit();
            read_pos = 0;
        }
    };
    static constexpr std::size_t kept_capacity = 4096;
    using StreamMap = std::map<std::int64_t, Stream>;

    // Nodes taken out of a map or set and kept for the next insertion: at a stream a message,
    // each would otherwise cost an allocation and a free a message.
    template <class Container>
    class SpareNodes {
    public:
        using Node = typename Container::node_type;
        // A kept node, or an empty one when none is kept.
        Node take() {
            if (nodes_.empty()) return Node();
            Node node = std::move(nodes_.back());
            nodes_.pop_back();
            return node;
        }
        // Takes the node of `it` out of `c` and keeps it, or erases it when enough are kept.
        void keep(Container& c, typename Container::iterator it) {
            if (nodes_.size() == kept) {
                c.erase(it);
            } else {
                nodes_.push_back(c.extract(it));
            }
        }

    private:
        // As many as the datagrams handled in one turn can open, one a stream.
        static constexpr std::size_t kept = 32;
        std::vector<Node> nodes_;
    };

    // The stream's state, made when it has none.
    StreamMap::iterator place(std::int64_t id);
    Stream* find(std::int64_t id) { return &place(id)->second; }
    void forget(StreamMap::iterator it);
    void add_incoming(std::int64_t id);
    void offer(std::int64_t id, Stream& s);
    // Forgets a stream that is released and over; a server stream earns its credit.
    void forget_if_over(StreamMap::iterator it);
    // A stream waiting its turn whose message's length has come grows its window to hold the
    // whole message, within the budget.
    void grow_ahead(std::int64_t id, Stream& s);
    // The stream no longer waits its turn: what it grew by leaves the budget.
    void settle_ahead(Stream& s) {
        ahead_granted_ -= s.ahead_grant;
        s.ahead_grant = 0;
    }

    StreamMap streams_;
    std::set<std::int64_t> incoming_;  // server streams not yet accepted
    std::int64_t next_accepted_ = 3;   // the server's next stream in ID order (its first is 3)
    SpareNodes<StreamMap> spare_streams_;
    SpareNodes<std::set<std::int64_t>> spare_incoming_;
    std::uint64_t server_streams_used_ = 0;
    std::uint64_t unread_dropped_ = 0;  // owed to the connection window
    std::uint64_t streams_ended_ = 0;   // server streams over, not taken yet
    std::vector<std::int64_t> stops_due_;
    std::vector<std::pair<std::int64_t, std::uint64_t>> grown_;
    std::uint64_t ahead_granted_ = 0;
};

}  // namespace tickdeck
