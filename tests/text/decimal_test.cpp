/*
 * Runs parse_decimal over a table of texts, bounds and plus-sign rules, and checks the fault, ok()
 * and the value of what comes back. The rows share no state, so they can be added or moved freely.
 */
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
    // A row with a fault holds 0 here, and the loop compares it as well, so a failed parse must
    // give back 0 and not the digits read so far.
    std::uint64_t value;  // when there is no fault
};

TEST(ParseDecimal, DigitsUpToTheBound) {
    using enum DecimalFault;
    const auto allowed = PlusSign::Allowed;
    const auto refused = PlusSign::Refused;
    // The text is judged from left to right and the first fault wins: "70000x" passes 65535 at its
    // fifth digit, before the x is seen, while "7x0000" stops at the x. Leading zeros add nothing,
    // so 26 characters can still fit 16 bits. "18446744073709551616" is one more than 64 bits hold
    // and would wrap to 0, so the bound has to be tested before the sum overflows.
    const std::vector<Case> cases = {
        {"0", u16_max, refused, None, 0},
        {"80", u16_max, refused, None, 80},
        {"0080", u16_max, refused, None, 80},
        {"00000000000000000000065535", u16_max, refused, None, 65535},
        {"65535", u16_max, refused, None, 65535},
        {"+4433", u16_max, allowed, None, 4433},
        {"+0", u16_max, allowed, None, 0},
        {"18446744073709551615", u64_max, allowed, None, u64_max},
        {"4294967295", 0xFFFFFFFF, refused, None, 0xFFFFFFFF},
        {"9", 9, refused, None, 9},
        // Nothing at all.
        {"", u16_max, refused, Empty, 0},
        {"", u16_max, allowed, Empty, 0},
        // A byte that is no digit: signs, spaces, hexadecimal, exponents, a lone or double "+".
        {"+", u16_max, allowed, NotADigit, 0},
        {"+4433", u16_max, refused, NotADigit, 0},
        {"++5", u16_max, allowed, NotADigit, 0},
        {"-1", u64_max, allowed, NotADigit, 0},
        {" 5", u64_max, allowed, NotADigit, 0},
        {"5 ", u64_max, allowed, NotADigit, 0},
        {"0x10", u64_max, allowed, NotADigit, 0},
        {"1e3", u64_max, allowed, NotADigit, 0},
        {"8x", u16_max, refused, NotADigit, 0},
        {"7x0000", u16_max, refused, NotADigit, 0},
        {"\xd9\xa1", u16_max, refused, NotADigit, 0},  // ARABIC-INDIC DIGIT ONE
        {std::string("1\0", 2), u16_max, refused, NotADigit, 0},
        // Above the bound, reported where the digits first pass it.
        {"65536", u16_max, refused, TooLarge, 0},
        {"70000x", u16_max, refused, TooLarge, 0},
        {"18446744073709551616", u64_max, allowed, TooLarge, 0},
        {"99999999999999999999", u64_max, allowed, TooLarge, 0},
        {"4294967296", 0xFFFFFFFF, refused, TooLarge, 0},
        {"10", 9, refused, TooLarge, 0},
        {"5", 4, refused, TooLarge, 0},
        {"0", 0, refused, None, 0},
        {"1", 0, refused, TooLarge, 0},
    };
    for (const auto& c : cases) {
        // The plus rule is not in the trace; the rows that differ only in it expect different
        // faults.
        SCOPED_TRACE(testing::PrintToString(c.text) + " up to " + std::to_string(c.largest));
        const auto parsed = parse_decimal(c.text, c.largest, c.plus);
        EXPECT_EQ(parsed.fault, c.fault);
        EXPECT_EQ(parsed.ok(), c.fault == None);
        EXPECT_EQ(parsed.value, c.value);
    }
}

}  // namespace
}  // namespace tickdeck
