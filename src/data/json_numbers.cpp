/*
 * Walks the text once, skipping strings, and notes where each integer literal too large for 64
 * bits ends. A second pass copies the text with ".0" put in at those ends. The caller parses the
 * result again, so the grammar is not checked here.
 */
#include "json_numbers.hpp"

#include <vector>

namespace tickdeck {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whether the decimal digits `digits` (no sign, no leading zero) exceed `limit`, a digit string.
bool exceeds(std::string_view digits, std::string_view limit) {
    // Without leading zeros the longer number is the larger; at equal length, byte order is
    // numeric order.
    if (digits.size() != limit.size()) return digits.size() > limit.size();
    return digits > limit;
}

}  // namespace

std::optional<std::string> widen_big_integers(std::string_view text) {
    std::vector<std::size_t> ends;  // where an out-of-range literal ends
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '"') {
            // Skip the string; a backslash escapes the byte after it.
            ++i;
            while (i < n && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
            // Past the closing quote; after an unclosed string i lies beyond n, which ends the
            // scan.
            ++i;
            continue;
        }
        if (c != '-' && !is_digit(c)) {
            ++i;
            continue;
        }
        const bool negative = c == '-';
        std::size_t j = negative ? i + 1 : i;
        const std::size_t first = j;
        while (j < n && is_digit(text[j])) ++j;
        const std::string_view digits = text.substr(first, j - first);
        const bool fraction_or_exponent =
            j < n && (text[j] == '.' || text[j] == 'e' || text[j] == 'E');
        if (fraction_or_exponent) {
            // Taken whole, so that long fraction or exponent digits are not read as an integer of
            // their own.
            while (j < n && (is_digit(text[j]) || text[j] == '.' || text[j] == 'e' ||
                             text[j] == 'E' || text[j] == '+' || text[j] == '-'))
                ++j;
        } else if (!digits.empty() && !(digits.size() > 1 && digits[0] == '0') &&
                   exceeds(digits, negative ? "9223372036854775808" : "18446744073709551615")) {
            // 18446744073709551615 stays as it is, while 18446744073709551616 becomes
            // 18446744073709551616.0.
            ends.push_back(j);
        }
        i = j == i ? i + 1 : j;
    }
    if (ends.empty()) return std::nullopt;

    std::string out;
    out.reserve(text.size() + 2 * ends.size());
    std::size_t from = 0;
    for (std::size_t end : ends) {
        out.append(text.substr(from, end - from));
        out.append(".0");
        from = end;
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace tickdeck
