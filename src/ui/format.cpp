#include "format.hpp"

#include <charconv>

#include "text.hpp"

namespace tickdeck {

std::string fixed_point(double v, int decimals) {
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

std::string fmt_rvol(double v) { return concat({fixed_point(v, 1), "x"}); }

}  // namespace tickdeck
