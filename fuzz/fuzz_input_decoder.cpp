// Feeds arbitrary bytes to the terminal input decoder in arbitrary pieces and at arbitrary
// times: it must never crash, never hold more than its bounds, always drain, and never be
// left in a state where "q" after a short pause is anything but "q" (the quit key must work).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "input.hpp"

namespace tui = tickdeck::tui;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tui::InputDecoder decoder;
    auto now = tui::InputClock::time_point{};
    std::size_t at = 0;
    while (at < size) {
        // The first byte of each piece says how long the piece is and how much time passes.
        const std::uint8_t control = data[at++];
        const std::size_t length = std::min<std::size_t>(size - at, (control & 0x1F) + 1);
        now += std::chrono::milliseconds(control >> 5 << 4);  // 0 to 112 ms
        decoder.feed(std::string_view(reinterpret_cast<const char*>(data + at), length), now);
        at += length;
        if (decoder.pending_bytes() > tui::max_sequence_bytes) std::abort();
        while (decoder.next(now)) {
        }
    }
    // Once the Esc time-out has passed, nothing may stay pending.
    now += tui::InputDecoder::esc_timeout * 2;
    while (decoder.next(now)) {
    }
    if (decoder.deadline() && *decoder.deadline() <= now) std::abort();

    decoder.feed("q", now);
    const auto q = decoder.next(now);
    if (!q || *q != tui::Event{tui::char_key(U'q')}) std::abort();
    if (decoder.next(now + tui::InputDecoder::esc_timeout * 2)) std::abort();
    return 0;
}
