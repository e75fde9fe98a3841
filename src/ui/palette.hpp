// The screen palette: every colour the panels draw with.
#pragma once

#include "tui/style.hpp"

namespace tickdeck::palette {

inline constexpr tui::Color black = tui::Color::indexed(0);
inline constexpr tui::Color red = tui::Color::indexed(1);
inline constexpr tui::Color green = tui::Color::indexed(2);
inline constexpr tui::Color yellow = tui::Color::indexed(3);
inline constexpr tui::Color cyan = tui::Color::indexed(6);
inline constexpr tui::Color dark_gray = tui::Color::indexed(8);
inline constexpr tui::Color white = tui::Color::indexed(15);
// The background of every odd row on screen in the table.
inline constexpr tui::Color stripe = tui::Color::rgb(20, 20, 28);
// The terminal's own colour, sent as an explicit reset.
inline constexpr tui::Color terminal_default = tui::Color::reset();

// Green above zero, red below, white otherwise (zero and not-a-number).
inline constexpr tui::Color sign_color(double v) {
    return v > 0 ? green : v < 0 ? red : white;
}

}  // namespace tickdeck::palette
