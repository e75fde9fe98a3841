// Bounded decimal numbers as typed in a URL or on the command line: digits only, no spaces,
// no hexadecimal or octal, no units.
#pragma once

#include <cstdint>
#include <string_view>

namespace tickdeck {

// Whether a "+" may stand before the digits.
enum class PlusSign { Refused, Allowed };

// Why a text is not a number. Read left to right, the first fault met is the one named:
// with 65535 as the bound, "70000x" is too large and "7x0000" holds a byte that is no digit.
// A "+" alone (or a refused "+") is a byte that is no digit; only the empty text is empty.
enum class DecimalFault { None, Empty, NotADigit, TooLarge };

struct ParsedDecimal {
    std::uint64_t value = 0;  // 0 unless ok()
    DecimalFault fault = DecimalFault::None;
    bool ok() const { return fault == DecimalFault::None; }
};

// One or more ASCII digits, after an optional "+" where allowed, of a value at most
// `largest`. Leading zeros are fine ("0080" is 80).
ParsedDecimal parse_decimal(std::string_view text, std::uint64_t largest, PlusSign plus);

}  // namespace tickdeck
