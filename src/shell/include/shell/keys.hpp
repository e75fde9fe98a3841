// Keyboard commands.
#pragma once

#include <cstdint>

#include "data/app.hpp"
#include "tui/event.hpp"

namespace tickdeck {

// Changes the view fields of the locked `app` for one key; true when the program is to quit.
// Reads only the key's code, its character and the Control flag. Normal mode navigates,
// switches tabs and quits ("q" with any modifiers, "c" with Control); search mode edits
// the search text and never quits. Scrolling down stops at the bottom limit (the row count
// less the page size, 0 when the page holds them all); all arithmetic saturates.
bool handle_key(const tui::KeyEvent& key, App& app, std::uint64_t page_size);

}  // namespace tickdeck
