// The receiving side of a QUIC connection's streams, kept apart from the library: what each
// stream has delivered, which server streams wait to be accepted, and what a released stream
// owes the server back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "feed/quic_error.hpp"

namespace tickdeck {

// Whether a stream ID names a unidirectional stream that the server opened (RFC 9000 2.1).
constexpr bool is_server_uni_stream(std::int64_t id) { return (id & 0x3) == 0x3; }

class QuicStreams {
public:
    // --- what the library reports; events for a released stream are ignored ---

    // The library reported a server stream as opened: its credit is ours to give back.
    void on_open(std::int64_t id);
    // Bytes in order; `fin` when nothing follows them.
    void on_data(std::int64_t id, std::span<const std::uint8_t> data, bool fin);
    // The server reset the stream: whatever it delivered is lost to the reader.
    void on_reset(std::int64_t id, std::uint64_t app_error_code);
    // The library has closed the stream; nothing more arrives on it.
    void on_close(std::int64_t id);
    // A stream the client opened.
    void add_local(std::int64_t id);

    // --- what the reader does ---

    // The lowest-ID server stream that has shown up (opened, with data, or reset) and has not
    // been accepted yet; it counts as accepted from now on.
    std::optional<std::int64_t> accept();

    struct ReadStep {
        std::size_t copied = 0;          // bytes copied into the front of `out`
        std::optional<QuicError> error;  // set when no more bytes can ever come
    };
    // Copies up to out.size() received bytes. The error tells that the rest of `out` can never
    // be filled: the stream was reset (nothing is copied then), or it ended or closed with
    // fewer bytes, or it is unknown or released.
    ReadStep read_some(std::int64_t id, std::span<std::uint8_t> out);

    struct Release {
        bool stop_sending = false;   // still coming: ask the server to stop sending (STOP_SENDING)
        bool return_credit = false;  // one stream of credit to give back
        std::size_t unread = 0;      // received bytes dropped unread (connection window)
    };
    // Done with a stream; a second release, or one of an unknown stream, owes nothing.
    Release release(std::int64_t id);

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
    };

    Stream* live(std::int64_t id);  // creates the entry; nullptr once released
    void offer(std::int64_t id, Stream& s);

    std::map<std::int64_t, Stream> streams_;
    std::set<std::int64_t> incoming_;  // server streams not yet accepted
    std::uint64_t server_streams_used_ = 0;
};

}  // namespace tickdeck
