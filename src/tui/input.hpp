// Decoding of the terminal's input bytes into events. Pure: bytes and the time go in,
// events come out, so every rule (the Esc time-out included) is testable without a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "tui/event.hpp"

namespace tickdeck::tui {

using InputClock = std::chrono::steady_clock;

// What decoding the front of the input gives: "need more bytes", "not a sequence: drop
// `length` bytes", or "one event made of `length` bytes".
struct DecodeResult {
    enum class Status : std::uint8_t { NeedMore, Drop, Complete };
    Status status = Status::NeedMore;
    std::size_t length = 0;
    Event event{};
};

// Decodes one event from the front of `bytes`: UTF-8 characters, control characters, Alt
// with a key, CSI and SS3 keys with modifiers, SGR, urxvt and X10 mouse reports and focus
// reports. Bracketed paste is never enabled, so its markers are unknown sequences (dropped).
// `at_end` says that no more bytes are coming soon: an escape sequence still incomplete then is the
// Esc key alone. Asks for more bytes only while fewer than `max_sequence_bytes` are there; drops at
// least one byte otherwise.
DecodeResult decode_event(std::string_view bytes, bool at_end);

inline constexpr std::size_t max_sequence_bytes = 64;

// Turns the byte stream into events: bytes are fed as they arrive, events taken when wanted.
// A lone ESC with nothing after it for `esc_timeout` is the Esc key. The decoder has no mode:
// whatever came before, a key pressed after that wait decodes as itself. Every buffer is
// bounded: pending bytes and the queue of events.
class InputDecoder {
public:
    static constexpr std::chrono::milliseconds esc_timeout{50};
    static constexpr std::size_t max_queued_events = 8192;

    // Takes bytes received at `now`.
    void feed(std::string_view bytes, InputClock::time_point now);
    // True when next(now) would give an event.
    bool has_event(InputClock::time_point now);
    // The next event ready at `now`.
    std::optional<Event> next(InputClock::time_point now);
    // When a pending escape sequence turns into the Esc key, if one is pending.
    std::optional<InputClock::time_point> deadline() const;
    // Bytes held for an incomplete sequence (for tests of the bound).
    std::size_t pending_bytes() const { return pending_.size(); }

private:
    void decode_pending(bool at_end);
    void push(Event event);

    std::string pending_;
    std::deque<Event> events_;
    InputClock::time_point last_input_{};
};

}  // namespace tickdeck::tui
