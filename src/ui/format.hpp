// The screen formats of prices, percentages, share counts, dollar amounts and relative volume.
// Fixed-point texts round the exact binary value to nearest, ties to even; none pads or colours.
#pragma once

#include <cstdint>
#include <string>

namespace tickdeck {

// "-" for zero (either sign); 4 decimals below 1.0 (negatives included); 2 decimals otherwise.
std::string fmt_price(double v);
// "+" and 1 decimal for zero and above, the value's own sign below; then "%".
std::string fmt_pct(double v);
// Above 999,999: millions with 1 decimal and "M"; above 999: thousands, 0 decimals, "K";
// otherwise the plain integer (negatives never take a suffix).
std::string fmt_volume(std::int64_t v);
// "$" then: at least 1,000,000: millions, 1 decimal, "M"; at least 1,000: thousands,
// 0 decimals, "K"; otherwise the value with 0 decimals.
std::string fmt_dollars(double v);
// The ratio with 1 decimal and "x".
std::string fmt_rvol(double v);

// `v` in fixed-point notation with `decimals` decimals, rounded to nearest, ties to even
// on the exact binary value; "nan", "inf" and "-inf" for the special values.
std::string fixed_point(double v, int decimals);

}  // namespace tickdeck
