// Input events decoded from the terminal's byte stream. Keys are typed values, never strings.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tickdeck::tui {

// What a key is: a character or one of the named keys.
enum class KeyCode : std::uint8_t {
    Char,  // a character; see KeyEvent::ch
    Enter,
    Tab,
    BackTab,
    Backspace,
    Esc,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    F,  // a function key; see KeyEvent::fn
};

// Modifier keys held with a key or a mouse action, a bit set.
enum KeyModifier : std::uint8_t {
    NoModifier = 0,
    Shift = 1 << 0,
    Alt = 1 << 1,
    Control = 1 << 2,
    Super = 1 << 3,
    Meta = 1 << 4,
};

// One key press: its code, the character or function-key number it carries, and modifiers.
struct KeyEvent {
    KeyCode code = KeyCode::Char;
    char32_t ch = 0;      // the character when code is Char
    std::uint8_t fn = 0;  // 1 to 24 when code is F
    std::uint8_t modifiers = NoModifier;

    bool has(KeyModifier m) const { return (modifiers & m) != 0; }
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// A named key, and a character key, with optional modifiers.
inline KeyEvent key(KeyCode code, std::uint8_t mods = NoModifier) {
    return KeyEvent{code, 0, 0, mods};
}
inline KeyEvent char_key(char32_t c, std::uint8_t mods = NoModifier) {
    return KeyEvent{KeyCode::Char, c, 0, mods};
}

// One mouse report, with zero-based cell coordinates.
struct MouseEvent {
    enum class Kind : std::uint8_t {
        Down,
        Up,
        Drag,
        Moved,
        ScrollUp,
        ScrollDown,
        ScrollLeft,
        ScrollRight
    };
    Kind kind = Kind::Moved;
    std::uint8_t button = 0;            // 0 left, 1 middle, 2 right
    std::uint16_t column = 0, row = 0;  // zero-based
    std::uint8_t modifiers = NoModifier;
    friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

// The terminal window gained or lost the focus.
struct FocusEvent {
    bool gained = true;
    friend bool operator==(const FocusEvent&, const FocusEvent&) = default;
};

// The terminal took a new size.
struct ResizeEvent {
    std::uint16_t columns = 0, rows = 0;
    friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

// Anything the terminal reports.
using Event = std::variant<KeyEvent, MouseEvent, FocusEvent, ResizeEvent>;

}  // namespace tickdeck::tui
