/*
 * Turns raw terminal bytes into key, mouse and focus events. InputDecoder gathers bytes in a
 * pending string, and decode_pending() runs decode_event() over it until the front is incomplete,
 * queueing what completes. An ESC at the front leads to the CSI, SS3 and Alt decoders, any other
 * byte to the plain characters. These decoders keep no state and report the bytes they used, so an
 * unfinished sequence is decoded again from its start when more arrives.
 */
#include "input.hpp"

#include <algorithm>
#include <array>

#include "text/utf8.hpp"
#include "tui/width.hpp"

namespace tickdeck::tui {

using tickdeck::decode_utf8;
using tickdeck::Utf8Step;

namespace {

using Status = DecodeResult::Status;

constexpr char esc = '\x1b';

DecodeResult need_more() {
    return DecodeResult{Status::NeedMore, 0, {}};
}
// At least one byte goes even for n = 0; decode_pending() would otherwise loop forever on the same
// byte.
DecodeResult drop(std::size_t n) {
    return DecodeResult{Status::Drop, std::max<std::size_t>(n, 1), {}};
}
DecodeResult event(std::size_t n, Event e) {
    return DecodeResult{Status::Complete, n, e};
}

// A key made of one byte below 0x80 (ESC excluded).
KeyEvent ascii_key(unsigned char c) {
    // Tab, Enter and Backspace are picked out before the Control range, so Control with i, j, m or
    // h comes out as those keys: the bytes are the same.
    switch (c) {
        case 0x00:
            return char_key(U' ', Control);
        case 0x09:
            return key(KeyCode::Tab);
        case 0x0A:
        case 0x0D:
            return key(KeyCode::Enter);
        case 0x08:
        case 0x7F:
            return key(KeyCode::Backspace);
        default:
            break;
    }
    if (c <= 0x1A) return char_key(char32_t(U'a' + c - 1), Control);
    if (c < 0x20) return char_key(char32_t(c + 0x40), Control);  // 0x1C-0x1F: Control with \ ] ^ _
    return char_key(c);
}

// The modifiers of an xterm modifier parameter (1 + a bit set); nothing for 0 or 1.
std::uint8_t modifiers_from_param(unsigned m) {
    if (m < 2) return NoModifier;
    // Parameter 6 gives bits 5, Shift and Control. Bits without a line here, such as 16, are
    // ignored.
    const unsigned bits = m - 1;
    std::uint8_t mods = NoModifier;
    if (bits & 1) mods |= Shift;
    if (bits & 2) mods |= Alt;
    if (bits & 4) mods |= Control;
    if (bits & 8) mods |= Super;
    if (bits & 32) mods |= Meta;
    return mods;
}

// The numeric parameters of a CSI sequence: up to 4, each saturating at 65535; a missing
// one reads as 0. Sub-parameters after ':' are ignored.
struct Params {
    std::array<unsigned, 4> values{};
    std::size_t count = 0;
    bool ok = true;
};

Params parse_params(std::string_view p) {
    Params out;
    if (p.empty()) return out;
    std::size_t i = 0;
    out.count = 1;
    bool in_sub = false;
    for (const char c : p) {
        if (c == ';') {
            if (++out.count > out.values.size()) {
                out.ok = false;
                return out;
            }
            ++i;
            in_sub = false;
        } else if (c == ':') {
            in_sub = true;
        } else if (c >= '0' && c <= '9') {
            // Clamping at every digit keeps the product far from overflow: 6553 followed by 9
            // would be 65539 and becomes 65535.
            if (!in_sub) out.values[i] = std::min(out.values[i] * 10 + unsigned(c - '0'), 65535u);
        } else {
            out.ok = false;  // private markers and the like: a reply we did not ask for
            return out;
        }
    }
    return out;
}

// Events count from 0: a reported 10 becomes 9, and a reported 0 stays 0 instead of wrapping
// round.
std::uint16_t coordinate(unsigned one_based) {
    return static_cast<std::uint16_t>(one_based > 0 ? one_based - 1 : 0);
}

// A mouse report from its button byte (SGR bit fields; X10 and urxvt after removing the
// offset of 32) and one-based coordinates.
std::optional<MouseEvent> mouse_event(unsigned cb, unsigned x, unsigned y, bool release) {
    if (cb & 128) return std::nullopt;  // buttons 8 to 11: not reported
    MouseEvent m;
    // The low two bits are the button, 3 meaning none. Bits 64 and 32 change how they are read, so
    // wheel and motion are tested before release: 65 is ScrollDown, 35 Moved, 34 a Drag with
    // button 2, 3 an Up.
    const unsigned button = cb & 3;
    if (cb & 4) m.modifiers |= Shift;
    if (cb & 8) m.modifiers |= Alt;
    if (cb & 16) m.modifiers |= Control;
    using K = MouseEvent::Kind;
    if (cb & 64) {
        constexpr K wheel[] = {K::ScrollUp, K::ScrollDown, K::ScrollLeft, K::ScrollRight};
        m.kind = wheel[button];
    } else if (cb & 32) {
        m.kind = button == 3 ? K::Moved : K::Drag;
        m.button = static_cast<std::uint8_t>(button == 3 ? 0 : button);
    } else if (release || button == 3) {
        m.kind = K::Up;
        m.button = static_cast<std::uint8_t>(button == 3 ? 0 : button);  // X10 does not say which
    } else {
        m.kind = K::Down;
        m.button = static_cast<std::uint8_t>(button);
    }
    m.column = coordinate(x);
    m.row = coordinate(y);
    return m;
}

// The three bytes after ESC [ M are raw values, so the length is fixed at 6. Bytes 32, 42, 37 are
// a press of button 0 at column 9, row 4. A bad report is dropped whole, or its coordinate bytes
// would turn into typed characters.
DecodeResult decode_x10_mouse(std::string_view b) {
    if (b.size() < 6) return need_more();
    const auto cb = static_cast<unsigned char>(b[3]);
    const auto cx = static_cast<unsigned char>(b[4]);
    const auto cy = static_cast<unsigned char>(b[5]);
    if (cb < 32 || cx < 32 || cy < 32) return drop(6);
    const auto m = mouse_event(cb - 32u, cx - 32u, cy - 32u, false);
    return m ? event(6, *m) : drop(6);
}

std::optional<KeyEvent> tilde_key(unsigned code) {
    switch (code) {
        case 1:
        case 7:
            return key(KeyCode::Home);
        case 2:
            return key(KeyCode::Insert);
        case 3:
            return key(KeyCode::Delete);
        case 4:
        case 8:
            return key(KeyCode::End);
        case 5:
            return key(KeyCode::PageUp);
        case 6:
            return key(KeyCode::PageDown);
        default:
            break;
    }
    // F1-F20 skip 16, 22, 27 and 30.
    constexpr std::array<std::uint8_t, 20> codes = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21,
                                                    23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
    // The index in the table is the key number less one: 15 sits at index 4 and is F5, 24 at index
    // 11 and is F12.
    const auto it = std::find(codes.begin(), codes.end(), code);
    if (it == codes.end()) return std::nullopt;
    KeyEvent k = key(KeyCode::F);
    k.fn = static_cast<std::uint8_t>(it - codes.begin() + 1);
    return k;
}

// The key of a final letter shared by CSI and SS3: arrows, Home, End and F1-F4.
std::optional<KeyEvent> letter_key(char f) {
    switch (f) {
        case 'A':
            return key(KeyCode::Up);
        case 'B':
            return key(KeyCode::Down);
        case 'C':
            return key(KeyCode::Right);
        case 'D':
            return key(KeyCode::Left);
        case 'H':
            return key(KeyCode::Home);
        case 'F':
            return key(KeyCode::End);
        case 'P':
        case 'Q':
        case 'R':
        case 'S': {
            KeyEvent k = key(KeyCode::F);
            k.fn = static_cast<std::uint8_t>(f - 'P' + 1);
            return k;
        }
        default:
            return std::nullopt;
    }
}

DecodeResult decode_csi(std::string_view b) {
    if (b.size() < 3) return need_more();
    // Must come before the general parse, which would take the M as the final byte and leave the
    // report's three data bytes behind as input.
    if (b[2] == 'M') return decode_x10_mouse(b);
    if (b[2] == '[') {  // the Linux console's F1-F5: ESC [ [ A to E
        if (b.size() < 4) return need_more();
        if (b[3] >= 'A' && b[3] <= 'E') {
            KeyEvent k = key(KeyCode::F);
            k.fn = static_cast<std::uint8_t>(b[3] - 'A' + 1);
            return event(4, k);
        }
        return drop(3);
    }
    // ESC [ parameters (0x30-0x3F) intermediates (0x20-0x2F) final (0x40-0x7E)
    // Only the first max_sequence_bytes are looked at, however many have arrived, so the
    // outcome does not depend on how the bytes were split.
    const std::size_t limit = std::min(b.size(), max_sequence_bytes - 1);
    std::size_t i = 2;
    while (i < limit && b[i] >= 0x30 && b[i] <= 0x3F) ++i;
    const std::size_t params_end = i;
    while (i < limit && b[i] >= 0x20 && b[i] <= 0x2F) ++i;
    // limit is at most 63. Below that the sequence may still grow; 63 bytes without a final byte
    // are given up and dropped together.
    if (i == limit)
        return limit < b.size() || limit == max_sequence_bytes - 1 ? drop(i) : need_more();
    const char f = b[i];
    const std::size_t length = i + 1;
    if (f < 0x40 || f > 0x7E) return drop(i);  // broken off: the byte that broke it starts anew
    if (i != params_end) return drop(length);
    std::string_view p = b.substr(2, params_end - 2);

    if (!p.empty() && p[0] == '<') {  // SGR mouse: ESC [ < b ; x ; y M (press) or m (release)
        const Params q = parse_params(p.substr(1));
        if (!q.ok || q.count != 3 || (f != 'M' && f != 'm')) return drop(length);
        const auto m = mouse_event(q.values[0], q.values[1], q.values[2], f == 'm');
        return m ? event(length, *m) : drop(length);
    }
    const Params q = parse_params(p);
    if (!q.ok) return drop(length);
    // This form has no release letter: a release arrives as button 3, which mouse_event() reports
    // as Up with button 0. 32;10;5 is a press of button 0 at column 9, row 4.
    if (f == 'M' && q.count == 3) {  // urxvt mouse: ESC [ b ; x ; y M, b offset by 32
        if (q.values[0] < 32) return drop(length);
        const auto m = mouse_event(q.values[0] - 32, q.values[1], q.values[2], false);
        return m ? event(length, *m) : drop(length);
    }
    if (q.count > 2) return drop(length);
    // A single parameter leaves values[1] at 0, so no modifiers. ESC [ 1 ; 5 A is Control with Up,
    // ESC [ 3 ; 5 ~ Control with Delete.
    const std::uint8_t mods = modifiers_from_param(q.values[1]);
    if (f == '~') {
        auto k = tilde_key(q.values[0]);
        if (!k) return drop(length);
        k->modifiers = mods;
        return event(length, *k);
    }
    if (auto k = letter_key(f)) {
        k->modifiers = mods;
        return event(length, *k);
    }
    if (q.count == 0) {
        if (f == 'Z') return event(length, key(KeyCode::BackTab, Shift));
        if (f == 'I') return event(length, FocusEvent{true});
        if (f == 'O') return event(length, FocusEvent{false});
    }
    return drop(length);
}

DecodeResult decode_ss3(std::string_view b) {
    if (b.size() < 3) return need_more();
    if (auto k = letter_key(b[2])) return event(3, *k);
    // A third byte that could end a sequence is dropped with it; any other, such as a new ESC, is
    // left to start anew.
    return drop(b[2] >= 0x40 && b[2] <= 0x7E ? 3 : 2);
}

DecodeResult decode_plain(std::string_view b) {
    const auto c = static_cast<unsigned char>(b[0]);
    if (c < 0x80) return event(1, ascii_key(c));
    const Utf8Step step = decode_utf8(b);
    switch (step.status) {
        case Utf8Step::Status::Incomplete:
            return need_more();
        case Utf8Step::Status::Invalid:
            return drop(step.length);
        case Utf8Step::Status::Ok:
            break;
    }
    if (is_control(step.cp)) return drop(step.length);
    return event(step.length, char_key(step.cp));
}

DecodeResult decode_escape(std::string_view b) {
    if (b.size() < 2) return need_more();
    if (b[1] == '[') return decode_csi(b);
    if (b[1] == 'O') return decode_ss3(b);
    // Only the first ESC is used up, as the second may begin a sequence of its own: ESC ESC [ A
    // gives Esc, then Up.
    if (b[1] == esc) return event(1, key(KeyCode::Esc));
    // Alt with a key: ESC, then the key's own bytes.
    DecodeResult r = decode_plain(b.substr(1));
    if (r.status == Status::NeedMore) return r;
    // The ESC alone becomes a key; the bytes that failed are met again, and dropped, on the next
    // call.
    if (r.status == Status::Drop) return event(1, key(KeyCode::Esc));
    std::get<KeyEvent>(r.event).modifiers |= Alt;
    r.length += 1;
    return r;
}

}  // namespace

DecodeResult decode_event(std::string_view bytes, bool at_end) {
    if (bytes.empty()) return need_more();
    if (bytes[0] != esc) return decode_plain(bytes);
    DecodeResult r = decode_escape(bytes);
    if (r.status == Status::NeedMore) {
        // Uses up one byte only: after the time-out, ESC [ 1 gives Esc, then the characters [ and
        // 1.
        if (at_end) return event(1, key(KeyCode::Esc));
        if (bytes.size() >= max_sequence_bytes) return drop(1);
    }
    return r;
}

void InputDecoder::push(Event e) {
    if (events_.size() < max_queued_events) events_.push_back(e);
}

void InputDecoder::feed(std::string_view bytes, InputClock::time_point now) {
    // An escape sequence left waiting longer than the time-out was the Esc key.
    if (!pending_.empty() && now - last_input_ >= esc_timeout) decode_pending(true);
    // The time-out must be tested against the old time and before the new bytes join: an a that
    // follows ESC after 60 ms gives Esc, then a; after 20 ms it gives Alt with a.
    last_input_ = now;
    pending_.append(bytes);
    decode_pending(false);
}

void InputDecoder::decode_pending(bool at_end) {
    std::size_t pos = 0;
    // Used bytes are counted in pos and erased once at the end; pending_ must not change inside
    // the loop, since decode_event() reads it through a view.
    while (pos < pending_.size()) {
        DecodeResult r = decode_event(std::string_view(pending_).substr(pos), at_end);
        if (r.status == Status::NeedMore) break;
        if (r.status == Status::Complete) push(r.event);
        pos += r.length;
    }
    pending_.erase(0, pos);
}

bool InputDecoder::has_event(InputClock::time_point now) {
    // Queued events were decoded from bytes ahead of the pending ones, so they go out first and an
    // expired escape is settled only once the queue is empty.
    if (events_.empty() && !pending_.empty() && now - last_input_ >= esc_timeout)
        decode_pending(true);
    return !events_.empty();
}

std::optional<Event> InputDecoder::next(InputClock::time_point now) {
    if (!has_event(now)) return std::nullopt;
    Event e = events_.front();
    events_.pop_front();
    return e;
}

std::optional<InputClock::time_point> InputDecoder::deadline() const {
    // A partial UTF-8 character has no deadline, because no time-out completes it; it waits for
    // more bytes. For an ESC, the time returned is the first that passes the >= test in
    // has_event().
    if (pending_.empty() || pending_[0] != esc) return std::nullopt;
    return last_input_ + esc_timeout;
}

}  // namespace tickdeck::tui
