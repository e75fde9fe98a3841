// A look at a large message text before the JSON reader builds its document, which can take
// about fifteen times the text's size: a text whose rows cannot all be rows is refused there.
#pragma once

#include <string_view>

namespace tickdeck {

// True when `text` is surely not a valid feed message because its "type" is a kind with rows
// and an element of its "symbols" array is not an object, or is an object that lacks a
// required field of that kind's row. Looks only at keys and strings written without escapes;
// false whenever it cannot tell, so a valid message is never refused here. Allocates nothing
// and stops at the first such element.
bool surely_refused(std::string_view text);

}  // namespace tickdeck
