/*
 * Buffers what each stream delivers until the reader takes it, and decides when a stream's state
 * can go. Events find or create an entry by ID and put server streams in the accept queue; the
 * reader then accepts, reads and releases. An entry is erased only once the stream has been
 * released and has also been closed or reset, in either order.
 */
#include "feed/quic_streams.hpp"

#include <algorithm>
#include <cstring>

namespace tickdeck {

namespace {
// Past this many consumed bytes the front of a stream's buffer is dropped.
constexpr std::size_t COMPACT_AFTER = 64 * 1024;
}  // namespace

QuicStreams::Stream* QuicStreams::live(std::int64_t id) {
    // A released entry stays in the map as a marker: without it, late data would create a fresh
    // entry here and the stream would be offered for accepting again.
    auto& s = streams_[id];
    return s.released ? nullptr : &s;
}

void QuicStreams::offer(std::int64_t id, Stream& s) {
    if (!is_server_uni_stream(id)) return;
    // Server stream IDs run 3, 7, 11, so ID 11 gives 11 >> 2 = 2, plus 1: three streams used, even
    // if 3 and 7 have not shown up.
    server_streams_used_ = std::max(server_streams_used_, std::uint64_t(id >> 2) + 1);
    if (!s.accepted) incoming_.insert(id);
}

void QuicStreams::on_open(std::int64_t id) {
    if (!is_server_uni_stream(id)) return;
    if (auto* s = live(id)) {
        s->opened = true;
        offer(id, *s);
    }
}

void QuicStreams::on_data(std::int64_t id, std::span<const std::uint8_t> data, bool fin) {
    if (auto* s = live(id)) {
        s->data.append(reinterpret_cast<const char*>(data.data()), data.size());
        s->fin = s->fin || fin;
        offer(id, *s);
    }
}

void QuicStreams::on_reset(std::int64_t id, std::uint64_t app_error_code) {
    if (auto* s = live(id)) {
        s->reset = true;
        s->reset_code = app_error_code;
        s->data = std::string();
        s->read_pos = 0;
        offer(id, *s);
    }
}

void QuicStreams::on_close(std::int64_t id) {
    auto it = streams_.find(id);
    if (it == streams_.end()) return;
    if (it->second.released)
        streams_.erase(it);
    else
        it->second.closed = true;
}

void QuicStreams::add_local(std::int64_t id) { streams_[id]; }

std::optional<std::int64_t> QuicStreams::accept() {
    if (incoming_.empty()) return std::nullopt;
    auto id = *incoming_.begin();
    incoming_.erase(incoming_.begin());
    // The flag keeps later events on this stream from queuing it again in offer().
    streams_[id].accepted = true;
    return id;
}

QuicStreams::ReadStep QuicStreams::read_some(std::int64_t id, std::span<std::uint8_t> out) {
    auto it = streams_.find(id);
    if (it == streams_.end() || it->second.released) return {0, QuicError{"unknown stream"}};
    auto& s = it->second;
    if (s.reset)
        return {0, QuicError{"the stream was reset by the server (code " + std::to_string(s.reset_code) + ")"}};
    ReadStep step;
    step.copied = std::min(out.size(), s.unread());
    std::memcpy(out.data(), s.data.data() + s.read_pos, step.copied);
    s.read_pos += step.copied;
    if (s.read_pos == s.data.size()) {
        s.data.clear();
        s.read_pos = 0;
    } else if (s.read_pos >= COMPACT_AFTER) {
        // Erasing moves the unread tail to the front, so it waits for a large consumed part
        // instead of running on every small read.
        s.data.erase(0, s.read_pos);
        s.read_pos = 0;
    }
    // With 3 bytes left and room for 4, an ended stream gives 3 and the error, an open one 3 and
    // no error. A read filled exactly reports no error, even at the end.
    if (step.copied < out.size() && (s.fin || s.closed)) step.error = QuicError{"the stream ended early"};
    return step;
}

QuicStreams::Release QuicStreams::release(std::int64_t id) {
    auto it = streams_.find(id);
    if (it == streams_.end() || it->second.released) return {};
    auto& s = it->second;
    // A stream released before it was accepted must leave the queue, or accept() would hand it out
    // afterwards.
    incoming_.erase(id);
    // The library gives back the credit of a server stream it never reported as opened.
    Release owed{!s.closed && !s.reset, s.opened, s.unread()};
    // A closed or reset stream has nothing more to report: its state can go now.
    if (s.closed || s.reset) {
        streams_.erase(it);
    } else {
        s.released = true;
        s.data = std::string();
        s.read_pos = 0;
    }
    return owed;
}

}  // namespace tickdeck
