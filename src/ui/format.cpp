#include "format.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "cells.hpp"

namespace tickdeck {

namespace {

// GCC and clang both have a 128-bit integer; `__extension__` says we know the standard has not.
__extension__ using Uint128 = unsigned __int128;

constexpr std::uint64_t powers_of_ten[] = {1, 10, 100, 1'000, 10'000};
constexpr int most_exact_decimals = 4;

// The screen's values, in integers: a finite double is exactly m * 2^-shift (m an integer of
// at most 53 bits), so v * 10^d is m * 10^d / 2^shift, and the quotient rounded to nearest,
// ties to even, is the text's digits. This gives what the general conversion gives, at about
// half its cost; it takes magnitudes below 10^15, whose digits fit 64 bits, and up to four
// decimals. Nothing for other values.
std::optional<std::string> small_fixed_point(double v, int decimals) {
    const double magnitude = std::fabs(v);
    if (decimals < 0 || decimals > most_exact_decimals || !(magnitude < 1e15)) return std::nullopt;
    // The fields of the double: below 2^1023 a normal number is (2^52 + fraction) * 2^(e - 1075),
    // a subnormal one (e = 0) fraction * 2^-1074.
    const auto bits = std::bit_cast<std::uint64_t>(magnitude);
    const auto biased_exponent = static_cast<int>(bits >> 52);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t m = biased_exponent == 0 ? fraction : fraction | std::uint64_t{1} << 52;
    const int shift =
        biased_exponent == 0 ? 1074 : 1075 - biased_exponent;  // at least 3: below 2^50
    const Uint128 scaled = static_cast<Uint128>(m) * powers_of_ten[decimals];  // below 2^67
    std::uint64_t digits = 0;
    // From a shift of 68 on, the scaled value is below half a unit: it rounds to 0.
    if (shift < 68) {
        const Uint128 one = static_cast<Uint128>(1) << shift;
        digits = static_cast<std::uint64_t>(scaled >> shift);
        const Uint128 rest = scaled & (one - 1);
        const Uint128 half = one >> 1;
        if (rest > half || (rest == half && (digits & 1) != 0)) ++digits;
    }
    char text[32];
    char* const end = text + sizeof text;
    char* p = end;
    for (int placed = 0; placed <= decimals || digits != 0; ++placed) {
        if (placed == decimals && decimals > 0) *--p = '.';
        *--p = static_cast<char>('0' + digits % 10);
        digits /= 10;
    }
    if (std::signbit(v)) *--p = '-';
    return std::string(p, end);
}

}  // namespace

std::string fixed_point(double v, int decimals) {
    if (std::optional<std::string> text = small_fixed_point(v, decimals)) return std::move(*text);
    // The largest double has 309 integer digits; with a sign, a point and the decimals
    // this buffer always suffices for the few decimals used here.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (ec != std::errc{}) return "?";
    return std::string(buf, end);
}

std::string fmt_price(double v) {
    if (v == 0.0) return "-";
    // A value that is not a number fails both comparisons and takes 2 decimals.
    return fixed_point(v, v < 1.0 ? 4 : 2);
}

std::string fmt_pct(double v) {
    if (v >= 0.0) {
        // Negative zero compares equal to zero; adding +0.0 drops its sign so that the
        // text reads "+0.0%", not "+-0.0%".
        return concat({"+", fixed_point(v + 0.0, 1), "%"});
    }
    return concat({fixed_point(v, 1), "%"});
}

std::string fmt_volume(std::int64_t v) {
    // The thresholds compare integers; the division is made on the converted value.
    if (v > 999'999) return concat({fixed_point(static_cast<double>(v) / 1'000'000.0, 1), "M"});
    if (v > 999) return concat({fixed_point(static_cast<double>(v) / 1'000.0, 0), "K"});
    return std::to_string(v);
}

std::string fmt_dollars(double v) {
    if (v >= 1'000'000.0) return concat({"$", fixed_point(v / 1'000'000.0, 1), "M"});
    if (v >= 1'000.0) return concat({"$", fixed_point(v / 1'000.0, 0), "K"});
    return concat({"$", fixed_point(v, 0)});
}

std::string fmt_rvol(double v) {
    return concat({fixed_point(v, 1), "x"});
}

}  // namespace tickdeck
