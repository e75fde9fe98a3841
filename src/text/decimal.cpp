#include "text/decimal.hpp"

namespace tickdeck {

ParsedDecimal parse_decimal(std::string_view text, std::uint64_t largest, PlusSign plus) {
    if (text.empty()) return {0, DecimalFault::empty};
    if (plus == PlusSign::allowed && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return {0, DecimalFault::not_a_digit};
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return {0, DecimalFault::not_a_digit};
        const auto digit = std::uint64_t(c - '0');
        // value * 10 + digit > largest, asked without overflowing.
        if (digit > largest || value > (largest - digit) / 10) return {0, DecimalFault::too_large};
        value = value * 10 + digit;
    }
    return {value, DecimalFault::none};
}

}  // namespace tickdeck
