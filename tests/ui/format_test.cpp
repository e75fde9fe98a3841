#include "format.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tickdeck {
namespace {

struct RealCase {
    double in;
    const char* out;
};

struct IntCase {
    std::int64_t in;
    const char* out;
};

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan_value = std::nan("");

TEST(FormatTest, Price) {
    const std::vector<RealCase> cases = {
        {0.0, "-"},          {-0.0, "-"},       {0.5, "0.5000"},
        {12.3456, "12.35"},  {250.0, "250.00"}, {-2.0, "-2.0000"},
        {1.0, "1.00"},        // 1.0 is not below 1.0
        {0.99999, "1.0000"},  // below 1.0 keeps 4 decimals even when it rounds up to 1
        {0.00005, "0.0001"},  // the double lies just above the halfway point
        {0.125, "0.1250"},   {2.675, "2.67"},  // 2.67499999...: nearest on the exact value
        {1.005, "1.00"},                       // 1.00499999...
        {0.00015, "0.0001"},                   // 0.000149999...
        {1.125, "1.12"},                       // exactly halfway: ties to even
        {1.375, "1.38"},                       // exactly halfway: ties to even
        {nan_value, "nan"},                    // not a number: 2 decimals, printed as such
        {inf, "inf"},        {-inf, "-inf"},    {1e20, "100000000000000000000.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_price(c.in), c.out) << "input " << c.in;
}

TEST(FormatTest, Percent) {
    const std::vector<RealCase> cases = {
        {3.456, "+3.5%"},     {0.0, "+0.0%"},
        {-0.0, "+0.0%"},  // negative zero compares equal to zero: plus sign, no minus
        {-1.26, "-1.3%"},     {-0.04, "-0.0%"},  // small negatives keep their sign
        {0.04, "+0.0%"},      {0.25, "+0.2%"},   // exactly halfway: ties to even
        {0.35, "+0.3%"},                         // the double is 0.34999...
        {-12.75, "-12.8%"},                      // exactly halfway: ties to even
        {1234.5, "+1234.5%"}, {inf, "+inf%"},
        {-inf, "-inf%"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_pct(c.in), c.out) << "input " << c.in;
    // Not a number fails the comparison with zero and carries no plus sign.
    EXPECT_EQ(fmt_pct(nan_value).find('+'), std::string::npos);
}

TEST(FormatTest, Volume) {
    const std::vector<IntCase> cases = {
        {0, "0"},
        {999, "999"},
        {1'000, "1K"},
        {1'499, "1K"},
        {1'500, "2K"},  // exactly halfway: ties to even
        {2'500, "2K"},  // exactly halfway: ties to even
        {45'600, "46K"},
        {999'999, "1000K"},  // stays in the smaller unit
        {1'000'000, "1.0M"},
        {1'234'567, "1.2M"},
        {1'250'000, "1.2M"},  // exactly halfway: ties to even
        {1'350'000, "1.4M"},  // 1.35 as a double lies above the halfway point
        {-5'000, "-5000"},    // negatives never take a suffix
        {-5'000'000, "-5000000"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854.8M"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_volume(c.in), c.out) << "input " << c.in;
}

TEST(FormatTest, Dollars) {
    const std::vector<RealCase> cases = {
        {0.0, "$0"},
        {999.4, "$999"},
        {999.6, "$1000"},  // stays in the smaller unit
        {1'000.0, "$1K"},
        {3'500.0, "$4K"},  // exactly halfway: ties to even
        {2'500.0, "$2K"},
        {12'345.0, "$12K"},
        {999'999.0, "$1000K"},
        {1'000'000.0, "$1.0M"},
        {2'500'000.0, "$2.5M"},
        {1'250'000.0, "$1.2M"},  // exactly halfway: ties to even
        {-12.4, "$-12"},         // negatives never take a suffix
        {-2'500'000.0, "$-2500000"},
        {0.5, "$0"},  // exactly halfway: ties to even
        {1.5, "$2"},
        {inf, "$infM"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_dollars(c.in), c.out) << "input " << c.in;
    EXPECT_NE(fmt_dollars(nan_value).find("nan"), std::string::npos);
}

TEST(FormatTest, RelativeVolume) {
    const std::vector<RealCase> cases = {
        {2.345, "2.3x"}, {2.0, "2.0x"},           {1.99, "2.0x"},
        {0.0, "0.0x"},   {0.25, "0.2x"},  // exactly halfway: ties to even
        {-1.0, "-1.0x"}, {123456.0, "123456.0x"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_rvol(c.in), c.out) << "input " << c.in;
}

TEST(FormatTest, FixedPointNeverOverflowsItsBuffer) {
    const double max = std::numeric_limits<double>::max();
    const std::string text = fixed_point(-max, 4);
    EXPECT_EQ(text.size(), 1 + 309 + 1 + 4u);
    EXPECT_EQ(text.substr(0, 5), "-1797");
    EXPECT_EQ(text.substr(text.size() - 5), ".0000");
}

// The general conversion, which rounds the exact binary value to nearest, ties to even.
std::string general_fixed_point(double v, int decimals) {
    char buf[400];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return ec == std::errc{} ? std::string(buf, end) : "?";
}

// The screen's values take a faster way than the general conversion; it must give the same
// text for every value: random magnitudes of every scale, exact ties (k / 2^j), values next to
// ties and to the limits of the fast way, zeros and the tiniest values, either sign.
TEST(FormatTest, FixedPointIsTheGeneralConversion) {
    std::mt19937_64 random(11);
    std::vector<double> values = {
        0.0,      -0.0,    0.5,     1.5,        2.5,           0.125,
        0.375,    999.995, 0.00005, 1e15,       1e15 - 0.125,  std::nextafter(1e15, 0.0),
        4.9e-324, 1e-300,  0x1p49,  0x1p50 - 1, 123456789.0625};
    for (int i = 0; i < 200'000; ++i) {
        const double sign = random() % 2 ? 1.0 : -1.0;
        switch (random() % 3) {
            case 0: {  // any scale from 2^-40 to 2^50, full precision
                const double unit = std::uniform_real_distribution<double>(1.0, 2.0)(random);
                values.push_back(sign * std::ldexp(unit, int(random() % 91) - 40));
                break;
            }
            case 1:  // exact binary fractions: the ties of every number of decimals among them
                values.push_back(sign *
                                 std::ldexp(double(random() % 10'000'000), -int(random() % 12)));
                break;
            default: {  // a neighbour of a tie
                const double tie =
                    std::ldexp(double(2 * (random() % 1'000'000) + 1), -int(1 + random() % 6));
                values.push_back(sign * std::nextafter(tie, random() % 2 ? inf : 0.0));
                break;
            }
        }
    }
    for (const double v : values) {
        for (int decimals = 0; decimals <= 6; ++decimals) {
            ASSERT_EQ(fixed_point(v, decimals), general_fixed_point(v, decimals))
                << std::hexfloat << v << " " << decimals;
        }
    }
}

}  // namespace
}  // namespace tickdeck
