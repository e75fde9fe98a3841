// Colours, styles and styled text: the vocabulary every widget draws with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tickdeck::tui {

// A terminal colour: the terminal's default (sent as an explicit reset), a palette index, or 24-bit
// RGB.
struct Color {
    enum class Kind : std::uint8_t { Reset, Indexed, Rgb };
    Kind kind = Kind::Reset;
    std::uint8_t index = 0;            // Indexed
    std::uint8_t r = 0, g = 0, b = 0;  // Rgb

    static constexpr Color reset() { return {}; }
    static constexpr Color indexed(std::uint8_t i) { return {Kind::Indexed, i, 0, 0, 0}; }
    static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return {Kind::Rgb, 0, r, g, b};
    }
    friend constexpr bool operator==(const Color&, const Color&) = default;
};

// Text attributes, a bit set.
enum Modifier : std::uint8_t {
    None = 0,
    Bold = 1 << 0,
    Underlined = 1 << 1,
};

// A style: optional colours and added modifiers. Patching one style with another
// takes the other's colours where it has them and adds its modifiers.
struct Style {
    std::optional<Color> fg;
    std::optional<Color> bg;
    std::uint8_t add_modifier = Modifier::None;

    constexpr Style& with_fg(Color c) {
        fg = c;
        return *this;
    }
    constexpr Style& with_bg(Color c) {
        bg = c;
        return *this;
    }
    constexpr Style& with(std::uint8_t m) {
        add_modifier |= m;
        return *this;
    }
    constexpr Style patched(const Style& other) const {
        Style s = *this;
        if (other.fg) s.fg = other.fg;
        if (other.bg) s.bg = other.bg;
        s.add_modifier |= other.add_modifier;
        return s;
    }
    friend constexpr bool operator==(const Style&, const Style&) = default;
};

// A style with only a foreground colour.
constexpr Style fg(Color c) {
    return Style{}.with_fg(c);
}
// A style with only a background colour.
constexpr Style bg(Color c) {
    return Style{}.with_bg(c);
}

// A piece of text with one style.
struct Span {
    std::string text;
    Style style;
    friend bool operator==(const Span&, const Span&) = default;
};

// One screen line made of styled pieces.
using Line = std::vector<Span>;

// A rectangle of cells. Arithmetic on it saturates: edges never wrap past 0 or 65535.
struct Rect {
    std::uint16_t x = 0, y = 0, width = 0, height = 0;

    constexpr std::uint32_t area() const { return std::uint32_t(width) * height; }
    constexpr bool empty() const { return width == 0 || height == 0; }
    constexpr std::uint16_t left() const { return x; }
    constexpr std::uint16_t top() const { return y; }
    // One past the last column, saturated at 65535.
    constexpr std::uint16_t right() const {
        return std::uint16_t(std::min<std::uint32_t>(0xFFFF, std::uint32_t(x) + width));
    }
    // One past the last row, saturated at 65535.
    constexpr std::uint16_t bottom() const {
        return std::uint16_t(std::min<std::uint32_t>(0xFFFF, std::uint32_t(y) + height));
    }
    // True when the cell (cx, cy) lies inside.
    constexpr bool contains(std::uint16_t cx, std::uint16_t cy) const {
        return cx >= x && cx < right() && cy >= y && cy < bottom();
    }
    // The rectangle less `margin` cells on every side; width or height 0 when too small.
    constexpr Rect inner(std::uint16_t margin = 1) const {
        const std::uint32_t twice = 2u * margin;
        const auto nx = std::uint16_t(std::min<std::uint32_t>(right(), std::uint32_t(x) + margin));
        const auto ny = std::uint16_t(std::min<std::uint32_t>(bottom(), std::uint32_t(y) + margin));
        const auto w = std::uint16_t(width > twice ? width - twice : 0);
        const auto h = std::uint16_t(height > twice ? height - twice : 0);
        return Rect{nx, ny, w, h};
    }
    // The cells that lie in both rectangles; width and height 0 when they do not overlap.
    constexpr Rect intersection(const Rect& o) const {
        const auto x1 = std::max(x, o.x), y1 = std::max(y, o.y);
        const auto x2 = std::min(right(), o.right()), y2 = std::min(bottom(), o.bottom());
        if (x2 <= x1 || y2 <= y1) return Rect{x1, y1, 0, 0};
        return Rect{x1, y1, std::uint16_t(x2 - x1), std::uint16_t(y2 - y1)};
    }
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace tickdeck::tui
