/*
 * Joins, measures, cuts and pads UTF-8 strings for display. Widths count the bytes that start a
 * character, so a multi-byte character takes one place.
 */
#include "text.hpp"

#include "text/utf8.hpp"

namespace tickdeck {

std::string concat(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (auto p : parts) size += p.size();
    std::string out;
    out.reserve(size);
    for (auto p : parts) out += p;
    return out;
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += is_utf8_continuation(c) ? 0 : 1;
    return n;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_utf8_continuation(text[i])) continue;
        // The cut falls where character n + 1 starts, so the continuation bytes of character n
        // stay in.
        if (seen == n) return text.substr(0, i);
        ++seen;
    }
    return text;
}

std::string_view spaces(std::size_t n) {
    constexpr std::string_view blanks = "                                ";
    return blanks.substr(0, n);
}

std::string pad_right(std::string_view text, std::size_t width) {
    std::string out(text);
    const std::size_t n = char_count(text);
    if (n < width) out.append(width - n, ' ');
    return out;
}

std::string number_cell(std::string_view text, std::size_t width) {
    // Each branch gives width + 1 characters: for width 5, six characters fill the cell and seven
    // become five plus the ellipsis.
    const std::size_t n = char_count(text);
    if (n <= width) return std::string(width - n + 1, ' ').append(text);
    if (n == width + 1) return std::string(text);
    return std::string(first_chars(text, width)).append("\u2026");
}

}  // namespace tickdeck
