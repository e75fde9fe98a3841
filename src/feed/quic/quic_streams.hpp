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

#include "quic_error.hpp"

namespace tickdeck {

// Whether a stream ID names a unidirectional stream that the server opened (RFC 9000 2.1).
constexpr bool is_server_uni_stream(std::int64_t id) {
    return (id & 0x3) == 0x3;
}

class QuicStreams {
public:
    // `server_stream_limit`: server streams allowed at the start (the transport parameter).
    explicit QuicStreams(std::uint64_t server_stream_limit)
        : allowed_(server_stream_limit), limit_(server_stream_limit) {}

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

    // More server streams to allow now (MAX_STREAMS), and counts them as allowed. A server
    // stream earns its successor once it is both released by the reader and closed by the
    // library, so the server never has more than the limit open, even when it ignores our
    // STOP_SENDING. Credit goes back in batches, once the server has half of the limit or less
    // left, so that a busy feed does not cost a MAX_STREAMS frame for every message.
    std::uint64_t grant_streams();
    // Whether grant_streams() would allow more now.
    bool grant_due() const;

    // Server streams allowed so far, granted or not yet granted (tests).
    std::uint64_t server_streams_allowed() const { return allowed_; }
    // How many server streams the server has used up: every ID up to the highest one that has
    // shown up, whether or not the library reported each of them.
    std::uint64_t server_streams_used() const { return server_streams_used_; }

    // Streams with state kept (tests).
    std::size_t size() const { return streams_.size(); }

private:
    struct Stream {
        std::string data;  // received and not yet read, from read_pos on
        std::size_t read_pos = 0;
        bool fin = false;
        bool reset = false;
        std::uint64_t reset_code = 0;
        bool opened = false;
        bool closed = false;
        bool accepted = false;
        bool released = false;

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
            if (nodes_.size() == kept)
                c.erase(it);
            else
                nodes_.push_back(c.extract(it));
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
    // Forgets a stream that is released and over; an opened server stream earns its credit.
    void forget_if_over(StreamMap::iterator it);

    StreamMap streams_;
    std::set<std::int64_t> incoming_;  // server streams not yet accepted
    std::int64_t next_accepted_ = 3;   // the server's next stream in ID order (its first is 3)
    SpareNodes<StreamMap> spare_streams_;
    SpareNodes<std::set<std::int64_t>> spare_incoming_;
    std::uint64_t server_streams_used_ = 0;
    std::uint64_t unread_dropped_ = 0;  // owed to the connection window
    std::uint64_t credit_owed_ = 0;     // server streams over, not granted again yet
    std::uint64_t allowed_;             // server streams allowed so far
    std::uint64_t limit_;
};

}  // namespace tickdeck
