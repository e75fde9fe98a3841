// Integer literals beyond 64 bits: valid JSON numbers that the JSON reader only takes as reals.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tickdeck {

// The text with ".0" behind every integer literal outside strings that lies below
// -9223372036854775808 or above 18446744073709551615, so that the reader takes it as the real
// it denotes; nothing when the text holds no such literal. Literals the JSON grammar refuses
// (a leading zero, a lone minus) are left alone, so a text that was not JSON stays not JSON.
std::optional<std::string> widen_big_integers(std::string_view text);

}  // namespace tickdeck
