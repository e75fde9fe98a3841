/*
 * Checks widen_big_integers against a table of texts: an integer beyond the 64-bit range gains
 * ".0", and a text with nothing to widen yields nullopt rather than a copy.
 */
#include "json_numbers.hpp"

#include <gtest/gtest.h>

namespace tickdeck {
namespace {

TEST(WidenBigIntegers, OnlyIntegersBeyond64BitsOutsideStrings) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // The edges are 2^64 - 1 and -2^63, which stay, and the next integers outward, which are
    // widened. Numbers already written with a fraction or exponent stay, as do digits inside a
    // string, even an unterminated one.
    const Case cases[] = {
        {"", std::nullopt},
        {"[1, -2, 3.5e7]", std::nullopt},
        {"[18446744073709551615, -9223372036854775808]", std::nullopt},  // the reader's own limits
        {"[18446744073709551616]", "[18446744073709551616.0]"},
        {"[-9223372036854775809]", "[-9223372036854775809.0]"},
        {"{\"a\":123456789012345678901234567890,\"b\":-99999999999999999999}",
         "{\"a\":123456789012345678901234567890.0,\"b\":-99999999999999999999.0}"},
        {"[123456789012345678901234567890.5, 123456789012345678901234567890e2]", std::nullopt},
        {"\"123456789012345678901234567890\"", std::nullopt},
        {"[\"a\\\"123456789012345678901234567890\", 1]",
         std::nullopt},  // an escaped quote stays inside
        {"[\"\\\\\", 123456789012345678901234567890]",
         "[\"\\\\\", 123456789012345678901234567890.0]"},
        {"[0123456789012345678901234567890]", std::nullopt},  // a leading zero stays refused
        {"[-]", std::nullopt},
        {"[\"open 123456789012345678901234567890", std::nullopt},
        {"99999999999999999999", "99999999999999999999.0"},
    };
    // Streaming c.in names the failing text.
    for (const Case& c : cases) EXPECT_EQ(widen_big_integers(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tickdeck
