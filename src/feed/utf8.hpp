// UTF-8 validation of the texts both feed transports receive.
#pragma once

#include <string_view>

namespace tickdeck {

// Whether `bytes` is well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates
// (U+D800 to U+DFFF), nothing above U+10FFFF, no truncated sequence at the end.
bool is_valid_utf8(std::string_view bytes);

}  // namespace tickdeck
