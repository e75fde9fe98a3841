// The screen formats of prices, percentages, share counts, dollar amounts and relative volume.
#pragma once

#include <cstdint>
#include <string>

namespace tickdeck {

std::string fmt_price(double v);
std::string fmt_pct(double v);
std::string fmt_volume(std::int64_t v);
std::string fmt_dollars(double v);
std::string fmt_rvol(double v);

}  // namespace tickdeck
