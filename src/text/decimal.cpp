/*
 * Builds the number digit by digit and stops at the first fault, testing the bound before each
 * step so the value cannot wrap.
 */
#include "text/decimal.hpp"

namespace tickdeck {

ParsedDecimal parse_decimal(std::string_view text, std::uint64_t largest, PlusSign plus) {
    if (text.empty()) return {0, DecimalFault::Empty};
    if (plus == PlusSign::Allowed && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return {0, DecimalFault::NotADigit};
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return {0, DecimalFault::NotADigit};
        // With 65535 as the bound, 6553 then "5" passes (limit 6553), but 6553 then "6" is refused
        // (limit 6552).
        const auto digit = std::uint64_t(c - '0');
        // value * 10 + digit > largest, asked without overflowing.
        if (digit > largest || value > (largest - digit) / 10) return {0, DecimalFault::TooLarge};
        value = value * 10 + digit;
    }
    return {value, DecimalFault::None};
}

}  // namespace tickdeck
