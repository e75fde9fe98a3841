/*
 * Measures text in characters but sizes and appends in bytes, so multi-byte symbols still line up
 * in their columns.
 */
#include "cells.hpp"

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

// The view points into a string literal, so it stays valid after the return.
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
    const std::size_t n = char_count(text);
    if (n <= width) return std::string(width - n + 1, ' ').append(text);
    if (n == width + 1) return std::string(text);
    // With width 7, "1234567890" gives "1234567…": 8 characters, as wide as a padded cell.
    return std::string(first_chars(text, width)).append("\u2026");
}

}  // namespace tickdeck
