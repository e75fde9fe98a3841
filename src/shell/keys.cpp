/*
 * Turns one key into changes of the view fields. The search flag is read once per key and picks
 * one of two handlers, so the key that switches modes is not handled a second time by the other
 * mode, and only the normal-mode handler can ask to quit. A new tab or an edited search text puts
 * the offset back to 0, because an offset into the old list means nothing in the new one.
 */
#include "shell/keys.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "text/utf8.hpp"

namespace tickdeck {
namespace {

using tui::KeyCode;

// Compares with the room left below the maximum, since a + b itself could wrap: for b = 1 and a =
// 2^64 - 1 the room test fails and the maximum comes back.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}
constexpr std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

// The largest offset that scrolling down reaches: the last page of the list is full there.
std::uint64_t bottom_limit(const App& app, std::uint64_t page_size) {
    // 120 rows and a page of 50 give 70; 30 rows give 0, where a plain unsigned 30 - 50 would wrap
    // to a huge offset.
    return saturating_sub(app.total_rows(), page_size);
}

// Removes the last code point: its continuation bytes and its lead byte (at most four bytes).
void pop_code_point(std::string& s) {
    std::size_t n = 0;
    while (n < 3 && n < s.size() && is_utf8_continuation(s[s.size() - 1 - n])) ++n;
    // For a two-byte character n is 1 and two bytes go. The min matters when the text holds
    // continuation bytes alone, where n + 1 can exceed its size.
    s.erase(s.end() - static_cast<std::ptrdiff_t>(std::min(s.size(), n + 1)), s.end());
}

bool normal_mode_key(const tui::KeyEvent& key, App& app, std::uint64_t page_size) {
    const bool is_char = key.code == KeyCode::Char;
    if (key.code == KeyCode::Up || (is_char && key.ch == U'k')) {
        app.scroll_offset = saturating_sub(app.scroll_offset, 1);
    } else if (key.code == KeyCode::Down || (is_char && key.ch == U'j')) {
        // The min also pulls back an offset left beyond a list that has shrunk: at 90 with a limit
        // of 70, Down lands on 70.
        app.scroll_offset =
            std::min(saturating_add(app.scroll_offset, 1), bottom_limit(app, page_size));
    } else if (key.code == KeyCode::PageUp) {
        app.scroll_offset = saturating_sub(app.scroll_offset, page_size);
    } else if (key.code == KeyCode::PageDown) {
        app.scroll_offset =
            std::min(saturating_add(app.scroll_offset, page_size), bottom_limit(app, page_size));
    } else if (key.code == KeyCode::Esc) {
        app.search_query.clear();
        app.scroll_offset = 0;
    } else if (is_char) {
        if (key.ch >= U'1' && key.ch <= U'9') {
            app.tab = static_cast<std::size_t>(key.ch - U'1');
            app.scroll_offset = 0;
        } else if (key.ch == U'/') {
            app.search_mode = true;
            app.search_query.clear();
            app.scroll_offset = 0;
        } else if (key.ch == U'q' || (key.ch == U'c' && key.has(tui::Control))) {
            return true;
        }
    }
    return false;
}

void search_mode_key(const tui::KeyEvent& key, App& app) {
    switch (key.code) {
        case KeyCode::Char:
            // Every character is typed, whatever its modifiers: "q", Control-C and digits too.
            if (append_utf8(app.search_query, key.ch)) app.scroll_offset = 0;
            break;
        case KeyCode::Backspace:
            if (!app.search_query.empty()) pop_code_point(app.search_query);
            app.scroll_offset = 0;
            break;
        case KeyCode::Enter:
            // The text stays and goes on filtering; the offset is kept.
            app.search_mode = false;
            break;
        case KeyCode::Esc:
            app.search_mode = false;
            app.search_query.clear();
            app.scroll_offset = 0;
            break;
        default:
            break;
    }
}

}  // namespace

bool handle_key(const tui::KeyEvent& key, App& app, std::uint64_t page_size) {
    if (app.search_mode) {
        search_mode_key(key, app);
        return false;
    }
    return normal_mode_key(key, app, page_size);
}

}  // namespace tickdeck
