#include "text/decimal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tickdeck {
namespace {

constexpr std::uint64_t u16_max = 0xFFFF;
constexpr std::uint64_t u64_max = UINT64_MAX;

struct Case {
    std::string text;
    std::uint64_t largest;
    PlusSign plus;
    DecimalFault fault;
    std::uint64_t value;  // when there is no fault
};

TEST(ParseDecimal, DigitsUpToTheBound) {
    using enum DecimalFault;
    const auto allowed = PlusSign::allowed;
    const auto refused = PlusSign::refused;
    const std::vector<Case> cases = {
        {"0", u16_max, refused, none, 0},
        {"80", u16_max, refused, none, 80},
        {"0080", u16_max, refused, none, 80},
        {"00000000000000000000065535", u16_max, refused, none, 65535},
        {"65535", u16_max, refused, none, 65535},
        {"+4433", u16_max, allowed, none, 4433},
        {"+0", u16_max, allowed, none, 0},
        {"18446744073709551615", u64_max, allowed, none, u64_max},
        {"4294967295", 0xFFFFFFFF, refused, none, 0xFFFFFFFF},
        {"9", 9, refused, none, 9},
        // Nothing at all.
        {"", u16_max, refused, empty, 0},
        {"", u16_max, allowed, empty, 0},
        // A byte that is no digit: signs, spaces, hexadecimal, exponents, a lone or double "+".
        {"+", u16_max, allowed, not_a_digit, 0},
        {"+4433", u16_max, refused, not_a_digit, 0},
        {"++5", u16_max, allowed, not_a_digit, 0},
        {"-1", u64_max, allowed, not_a_digit, 0},
        {" 5", u64_max, allowed, not_a_digit, 0},
        {"5 ", u64_max, allowed, not_a_digit, 0},
        {"0x10", u64_max, allowed, not_a_digit, 0},
        {"1e3", u64_max, allowed, not_a_digit, 0},
        {"8x", u16_max, refused, not_a_digit, 0},
        {"7x0000", u16_max, refused, not_a_digit, 0},
        {"\xd9\xa1", u16_max, refused, not_a_digit, 0},  // ARABIC-INDIC DIGIT ONE
        {std::string("1\0", 2), u16_max, refused, not_a_digit, 0},
        // Above the bound, reported where the digits first pass it.
        {"65536", u16_max, refused, too_large, 0},
        {"70000x", u16_max, refused, too_large, 0},
        {"18446744073709551616", u64_max, allowed, too_large, 0},
        {"99999999999999999999", u64_max, allowed, too_large, 0},
        {"4294967296", 0xFFFFFFFF, refused, too_large, 0},
        {"10", 9, refused, too_large, 0},
        {"5", 4, refused, too_large, 0},
        {"0", 0, refused, none, 0},
        {"1", 0, refused, too_large, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " up to " + std::to_string(c.largest));
        const auto parsed = parse_decimal(c.text, c.largest, c.plus);
        EXPECT_EQ(parsed.fault, c.fault);
        EXPECT_EQ(parsed.ok(), c.fault == none);
        EXPECT_EQ(parsed.value, c.value);
    }
}

}  // namespace
}  // namespace tickdeck
