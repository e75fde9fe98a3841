/*
 * Checks that surely_refused, a cheap look at a raw message, says no only where parse_ws_message
 * says no as well. Each table entry pairs a text with the expected verdict, and the parameterized
 * test runs the full parser on the refused ones. A separate test shows that the look stops at the
 * first hopeless element.
 */
#include "quick_refusal.hpp"

#include <string>

#include <gtest/gtest.h>

#include "data/message.hpp"

namespace tickdeck {
namespace {

// Lacks the prev and chg that ah_row carries, so the same text serves as a good row in a snapshot
// and as a bad one in an after-hours list.
const std::string row = R"({"sym":"A","last":1,"vol":2,"hod":3,"hodc":0,"dvol":4,"tc":5,"vpm":6})";
const std::string ah_row = R"({"sym":"A","last":1,"prev":1,"chg":0,"vol":2,"dvol":3})";

struct Case {
    const char* what;
    std::string text;
    // False means only that the look cannot be sure: the text cut short and the escaped type
    // expect false, though neither is a good message.
    bool refused;
};

class QuickRefusal : public testing::TestWithParam<Case> {};

// Whatever the look refuses, the full parse refuses too; a valid message is never refused.
TEST_P(QuickRefusal, RefusesOnlyWhatTheParserRefuses) {
    const Case& c = GetParam();
    EXPECT_EQ(surely_refused(c.text), c.refused) << c.what;
    // The check runs one way. Where false is expected, the parser's own verdict is left open.
    if (c.refused) {
        EXPECT_FALSE(parse_ws_message(c.text).has_value()) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, QuickRefusal,
    testing::Values(
        Case{"rows of zeros", R"({"type":"snapshot","symbols":[0,0,0]})", true},
        Case{"a good row, then a zero", R"({"type":"update","symbols":[)" + row + ",0]}", true},
        Case{"empty objects", R"({"type":"snapshot","symbols":[{},{}]})", true},
        Case{"arrays", R"({"type":"snapshot","symbols":[[],[]]})", true},
        Case{
            "a row without vpm",
            R"({"type":"snapshot","symbols":[{"sym":"A","last":1,"vol":2,"hod":3,"hodc":0,"dvol":4,"tc":5,"x":6}]})",
            true},
        Case{"type after the rows", R"({"symbols":[1,2],"type":"snapshot"})", true},
        Case{"after-hours rows held to their own fields",
             R"({"type":"afterhours","symbols":[)" + row + "]}", true},
        Case{"whitespace everywhere", " {\n\"type\" : \"snapshot\" ,\t\"symbols\" : [ 0 ] } ",
             true},
        Case{"valid snapshot", R"({"type":"snapshot","symbols":[)" + row + "," + row + "]}", false},
        Case{"valid after-hours list", R"({"type":"afterhours","symbols":[)" + ah_row + "]}",
             false},
        Case{
            "escaped keys may be the required ones",
            R"({"type":"snapshot","symbols":[{"s\u0079m":"A","last":1,"vol":2,"hod":3,"hodc":0,"dvol":4,"tc":5,"vpm":6}]})",
            false},
        Case{"an escaped type is left to the parser", R"({"type":"snap\u0073hot","symbols":[0]})",
             false},
        Case{"a ping's symbols are ignored", R"({"type":"ping","symbols":[0,0]})", false},
        Case{"an unknown type", R"({"type":"other","symbols":[0]})", false},
        Case{
            "braces and quotes inside strings",
            R"({"type":"update","x":"}\"]","symbols":[{"sym":"{[\"","last":1,"vol":2,"hod":3,"hodc":0,"dvol":4,"tc":5,"vpm":{"a":["}"]}}]})",
            false},
        Case{"not an object", "[0,0]", false},
        Case{"cut short", R"({"type":"snapshot","symbols":[)" + row, false}));

// The first element that cannot be a row settles it: nothing after it is looked at, not even
// whether the text ends well.
TEST(QuickRefusalTest, StopsAtTheFirstElementThatIsNoRow) {
    // The 0 already settles the verdict. The 1,048,576 open brackets after it are never closed, so
    // a look that read on would meet an unfinished text, which the table above expects not to be
    // refused.
    std::string text = R"({"type":"snapshot","symbols":[0,)";
    text.append(1u << 20, '[');
    EXPECT_TRUE(surely_refused(text));
}

}  // namespace
}  // namespace tickdeck
