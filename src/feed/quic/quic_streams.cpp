#include "quic_streams.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tickdeck {

namespace {
// Past this many consumed bytes the front of a stream's buffer is dropped.
constexpr std::size_t compact_after = 64 * 1024;
}  // namespace

QuicStreams::StreamMap::iterator QuicStreams::place(std::int64_t id) {
    auto it = streams_.lower_bound(id);
    if (it != streams_.end() && it->first == id) return it;
    auto node = spare_streams_.take();
    if (node.empty()) return streams_.emplace_hint(it, id, Stream{});
    node.key() = id;
    return streams_.insert(it, std::move(node));
}

void QuicStreams::forget(StreamMap::iterator it) {
    settle_ahead(it->second);
    // The next stream starts afresh, with the memory of this one's data (dropped on release).
    Stream fresh;
    fresh.data = std::move(it->second.data);
    it->second = std::move(fresh);
    spare_streams_.keep(streams_, it);
}

void QuicStreams::add_incoming(std::int64_t id) {
    auto it = incoming_.lower_bound(id);
    if (it != incoming_.end() && *it == id) return;
    auto node = spare_incoming_.take();
    if (node.empty()) {
        incoming_.insert(it, id);
        return;
    }
    node.value() = id;
    incoming_.insert(it, std::move(node));
}

void QuicStreams::offer(std::int64_t id, Stream& s) {
    if (!is_server_uni_stream(id)) return;
    server_streams_used_ = std::max(server_streams_used_, std::uint64_t(id >> 2) + 1);
    // A stream before the next one in order was taken already, or passed over once the
    // connection was over: it is never taken (again).
    if (!s.accepted && id >= next_accepted_) add_incoming(id);
}

void QuicStreams::forget_if_over(StreamMap::iterator it) {
    const auto& s = it->second;
    // A reset stream is over as soon as the reset came: ngtcp2 1.11 never closes a server stream
    // that was reset before its first byte, and nothing more can come on one that was reset.
    bool over = s.closed || s.reset;
    if (!s.released || !over) return;
    if (is_server_uni_stream(it->first)) ++streams_ended_;
    forget(it);
}

// A stream that shows up after it was given up is stopped: whatever it brings is not applied.
void QuicStreams::on_open(std::int64_t id) {
    if (!is_server_uni_stream(id)) return;
    auto* s = find(id);
    s->opened = true;
    if (s->stop_due) {
        s->stop_due = false;
        stops_due_.push_back(id);
    }
    if (!s->released) offer(id, *s);
}

void QuicStreams::on_data(std::int64_t id, std::span<const std::uint8_t> data, bool fin) {
    auto* s = find(id);
    if (s->released || s->reset) {
        unread_dropped_ += data.size();
        return;
    }
    s->data.append(reinterpret_cast<const char*>(data.data()), data.size());
    s->fin = s->fin || fin;
    offer(id, *s);
    if (is_server_uni_stream(id) && !s->accepted) grow_ahead(id, *s);
}

void QuicStreams::grow_ahead(std::int64_t id, Stream& s) {
    if (s.length_seen || s.consumed > 0 || s.unread() < 4) return;
    s.length_seen = true;
    const std::uint64_t length =
        quic_message_length(reinterpret_cast<const std::uint8_t*>(s.data.data() + s.read_pos));
    if (length > quic_payload_limit) return;  // never read: nothing to grow for
    const std::uint64_t end = 4 + length;
    if (end <= s.limit) return;
    const std::uint64_t more = end - s.limit;
    if (ahead_granted_ + more > quic_ahead_budget) return;  // it grows once it is read
    ahead_granted_ += more;
    s.ahead_grant = more;
    s.limit = end;
    grown_.emplace_back(id, more);
}

std::uint64_t QuicStreams::window_end(std::int64_t id) const {
    auto it = streams_.find(id);
    return it == streams_.end() ? quic_stream_window : it->second.limit;
}

void QuicStreams::on_reset(std::int64_t id, std::uint64_t app_error_code) {
    auto it = place(id);
    auto& s = it->second;
    if (s.reset) return;
    s.reset = true;
    s.stop_due = false;  // nothing to stop
    if (s.released) {
        forget_if_over(it);
        return;
    }
    s.reset_code = app_error_code;
    settle_ahead(s);
    unread_dropped_ += s.unread();
    s.drop();
    offer(id, s);
}

void QuicStreams::on_close(std::int64_t id) {
    auto it = streams_.find(id);
    if (it == streams_.end()) return;
    it->second.closed = true;
    forget_if_over(it);
}

void QuicStreams::add_local(std::int64_t id) {
    place(id);
}

std::optional<std::int64_t> QuicStreams::accept(bool connection_over) {
    if (incoming_.empty()) return std::nullopt;
    auto id = *incoming_.begin();
    if (id != next_accepted_ && !connection_over) return std::nullopt;
    next_accepted_ = id + 4;
    spare_incoming_.keep(incoming_, incoming_.begin());
    auto* s = find(id);
    s->accepted = true;
    settle_ahead(*s);
    return id;
}

QuicStreams::ReadStep QuicStreams::read_some(std::int64_t id, std::span<std::uint8_t> out) {
    auto it = streams_.find(id);
    if (it == streams_.end() || it->second.released) return {0, "unknown stream"};
    auto& s = it->second;
    if (s.reset) {
        return {0,
                "the stream was reset by the server (code " + std::to_string(s.reset_code) + ")"};
    }
    ReadStep step;
    step.copied = std::min(out.size(), s.unread());
    std::memcpy(out.data(), s.data.data() + s.read_pos, step.copied);
    s.read_pos += step.copied;
    s.consumed += step.copied;
    if (s.read_pos == s.data.size()) {
        s.data.clear();
        s.read_pos = 0;
    } else if (s.read_pos >= compact_after) {
        s.data.erase(0, s.read_pos);
        s.read_pos = 0;
    }
    if (step.copied < out.size() && (s.fin || s.closed)) step.error = "the stream ended early";
    return step;
}

std::uint64_t QuicStreams::widen(std::int64_t id, std::uint64_t wanted) {
    auto it = streams_.find(id);
    if (it == streams_.end() || it->second.released) return 0;
    auto& s = it->second;
    const auto more = stream_window_extension(s.consumed, wanted, s.limit);
    s.limit += more;
    return more;
}

QuicStreams::Release QuicStreams::release(std::int64_t id) {
    auto it = streams_.find(id);
    if (it == streams_.end() || it->second.released) return {};
    auto& s = it->second;
    if (auto waiting = incoming_.find(id); waiting != incoming_.end())
        spare_incoming_.keep(incoming_, waiting);
    Release owed{!s.closed && !s.reset};
    settle_ahead(s);
    unread_dropped_ += s.unread();
    s.drop();
    s.released = true;
    // Kept until the library closes it, so that its credit goes back only then.
    forget_if_over(it);
    return owed;
}

std::uint64_t QuicStreams::take_unread_dropped() {
    return std::exchange(unread_dropped_, 0);
}

void QuicStreams::pass_over_next() {
    const std::int64_t id = next_accepted_;
    next_accepted_ += 4;
    auto& s = place(id)->second;
    s.accepted = true;
    s.released = true;
    // The library has not reported it yet (it would have shown up): stop it once it does.
    s.stop_due = true;
}

}  // namespace tickdeck
