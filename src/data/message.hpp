// Feed messages: parse one text completely, then apply it under the lock.
#pragma once

#include <string_view>

#include "data/app.hpp"

namespace tickdeck {

// Parses `text` as one feed message without the lock, then locks once and applies it.
// A text that is not a valid message is dropped: the state is not locked and not changed.
void apply_ws_message(SharedApp& shared, std::string_view text);

}  // namespace tickdeck
