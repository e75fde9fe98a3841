/*
 * Checks how command-line arguments become settings or an early exit, and how the API key is wiped
 * from the argument memory afterwards. The parsing tests hand a list of arguments to parse, which
 * puts the program name in front and gets back a variant. Then parsed or exited unwraps the side
 * the test expects and records a failure if it holds the other. The hiding tests need writable
 * memory instead of literals, so they build an ArgumentArea, whose bytes can be compared before
 * and after. Where both calls are made, parsing comes first, since hiding destroys the text that
 * parsing reads.
 */
#include "shell/args.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "version.hpp"

using tickdeck::Args;
using tickdeck::ParseExit;

namespace {

using Argv = std::vector<const char*>;

std::variant<Args, ParseExit> parse(const Argv& rest) {
    // The pointers are only borrowed: this vector lives for one call, and the strings behind
    // `rest` must outlive it.
    std::vector<const char*> argv{"tickdeck"};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return tickdeck::parse_args(int(argv.size()), argv.data());
}

Args parsed(const Argv& rest) {
    auto result = parse(rest);
    // ADD_FAILURE is used because the ASSERT macros return void and cannot stand in a function
    // that returns a value. The test is marked failed and continues with default settings.
    if (auto* exit = std::get_if<ParseExit>(&result)) {
        ADD_FAILURE() << "unexpected exit " << exit->status << ": " << exit->err << exit->out;
        return {};
    }
    return std::get<Args>(result);
}

ParseExit exited(const Argv& rest) {
    auto result = parse(rest);
    if (!std::holds_alternative<ParseExit>(result)) {
        ADD_FAILURE() << "expected the parser to end the process";
        return {};
    }
    return std::get<ParseExit>(result);
}

}  // namespace

TEST(Args, DefaultsWithNoArguments) {
    Args a = parsed({});
    EXPECT_EQ(a.url, "wss://" TICKDECK_TEST_HOST "/api/ws/scanner");
    EXPECT_EQ(a.quic_url, "quic://" TICKDECK_TEST_HOST ":4433");
    EXPECT_EQ(a.protocol, "ws");
    EXPECT_EQ(a.max_rows, 50u);
    // An absent key is an empty optional, distinct from a key given as empty text, which
    // EmptyKeyIsPresent covers.
    EXPECT_FALSE(a.api_key.has_value());
}

TEST(Args, BothValueFormsGiveTheSameValue) {
    struct Case {
        Argv spaced, joined;
    };
    // Each pair is parsed on its own and all five settings are compared, so a value that landed in
    // the wrong setting in one form would show too. The key "k=1" holds an equals sign itself:
    // only the first one in --api-key=k=1 separates name from value.
    for (const auto& [spaced, joined] : std::vector<Case>{
             {{"--url", "ws://h:1/x"}, {"--url=ws://h:1/x"}},
             {{"--protocol", "quic"}, {"--protocol=quic"}},
             {{"--quic-url", "quic://h:2"}, {"--quic-url=quic://h:2"}},
             {{"--api-key", "k=1"}, {"--api-key=k=1"}},
             {{"--max-rows", "7"}, {"--max-rows=7"}},
         }) {
        Args a = parsed(spaced), b = parsed(joined);
        EXPECT_EQ(a.url, b.url);
        EXPECT_EQ(a.protocol, b.protocol);
        EXPECT_EQ(a.quic_url, b.quic_url);
        EXPECT_EQ(a.api_key, b.api_key);
        EXPECT_EQ(a.max_rows, b.max_rows);
    }
    // The loop shows only that the two forms agree, so these lines pin the value itself. The
    // protocol comes back exactly as typed, with its capitals and trailing space, so the parser
    // neither trims nor validates it.
    EXPECT_EQ(parsed({"--api-key=k=1"}).api_key, "k=1");
    EXPECT_EQ(parsed({"--protocol", "QUIC "}).protocol, "QUIC ");
}

TEST(Args, EmptyKeyIsPresent) {
    auto a = parsed({"--api-key", ""});
    ASSERT_TRUE(a.api_key.has_value());
    EXPECT_EQ(*a.api_key, "");
}

TEST(Args, EnvironmentIsNotASetting) {
    // The environment belongs to the whole test process, so the variable is removed again below.
    // The check between is an EXPECT, which does not return early and leave the variable set for
    // later tests.
    setenv("API_KEY", "from-env", 1);
    EXPECT_FALSE(parsed({}).api_key.has_value());
    unsetenv("API_KEY");
}

TEST(Args, MaxRowsIsStrictDecimal) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    // The accepted form is at most one plus sign and then decimal digits alone, up to 2^64 - 1. A
    // leading zero does not mean octal, so 017 is 17 and not 15. 18446744073709551616 is one above
    // the largest value and must be refused, not wrapped to 0.
    for (const Case& c : std::vector<Case>{
             {"0", 0},
             {"50", 50},
             {"+5", 5},
             {"017", 17},
             {"18446744073709551615", UINT64_MAX},
             {"18446744073709551616", std::nullopt},
             {"99999999999999999999", std::nullopt},
             {"-1", std::nullopt},
             {"1e3", std::nullopt},
             {"abc", std::nullopt},
             {"0x10", std::nullopt},
             {"", std::nullopt},
             {"+", std::nullopt},
             {" 5", std::nullopt},
             {"5 ", std::nullopt},
             {"++5", std::nullopt},
         }) {
        EXPECT_EQ(tickdeck::parse_max_rows(c.text), c.value) << c.text;
        // The joined form is needed here: given as a separate argument, "-1" would be reported as
        // a missing value and never reach the number check. The string has a name so that its
        // characters outlive the call to parse.
        std::string arg = std::string("--max-rows=") + c.text;
        auto result = parse({arg.c_str()});
        if (c.value) {
            ASSERT_TRUE(std::holds_alternative<Args>(result)) << c.text;
            EXPECT_EQ(std::get<Args>(result).max_rows, *c.value);
        } else {
            ASSERT_TRUE(std::holds_alternative<ParseExit>(result)) << c.text;
            EXPECT_EQ(std::get<ParseExit>(result).status, 2) << c.text;
        }
    }
}

TEST(Args, UsageErrorsExitWithStatusTwoOnStandardError) {
    // The cases cover an unknown option, a missing value, an option given twice, a malformed
    // number and a stray positional argument. Repeating an option is an error even in the joined
    // form, so neither the first nor the last value wins silently.
    for (const auto& args : std::vector<Argv>{{"--bogus"},
                                              {"--url"},
                                              {"--max-rows"},
                                              {"--url", "a", "--url", "b"},
                                              {"--api-key=a", "--api-key=b"},
                                              {"--max-rows", "-1"},
                                              {"--max-rows", "0x10"},
                                              {"positional"},
                                              {"-x"}}) {
        ParseExit e = exited(args);
        EXPECT_EQ(e.status, 2);
        EXPECT_TRUE(e.out.empty());
        EXPECT_NE(e.err.find("Usage: tickdeck [OPTIONS]"), std::string::npos) << e.err;
        EXPECT_NE(e.err.find("--help"), std::string::npos) << e.err;
    }
}

// The version text is the build's project version followed by the build tag in parentheses.
TEST(Args, VersionTextIsTheProjectVersionAndBuildTag) {
    const std::string version = tickdeck::VERSION;
    const std::string project = TICKDECK_TEST_PROJECT_VERSION;
    ASSERT_EQ(version.rfind(project + " (", 0), 0u) << version;
    // The 2 skips the space and the opening parenthesis. For a version "1.2 (ab3)" the project is
    // 3 long, the tag is "ab3)", and the first character that is not a hex digit is at 3, which is
    // its size less 1. A tag of at least two characters means at least one digit before the
    // parenthesis.
    const std::string tag = version.substr(project.size() + 2);
    ASSERT_GE(tag.size(), 2u) << version;
    EXPECT_EQ(tag.back(), ')') << version;
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef"), tag.size() - 1) << version;
    EXPECT_STREQ(tickdeck::PROGRAM_NAME, "tickdeck");
}

TEST(Args, VersionAndHelp) {
    for (auto flag : {"-V", "--version"}) {
        ParseExit e = exited({flag});
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(e.out, std::string("tickdeck ") + tickdeck::VERSION + "\n");
    }
    ParseExit h = exited({"--help"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(exited({"-h"}).out, h.out);
    const std::string& help = h.out;
    EXPECT_EQ(help.rfind("Terminal UI for Vantrel market scanner", 0), 0u) << help;
    std::vector<std::string> in_order{
        "--url <URL>",
        "WebSocket URL (vantrel-api or direct quote-engine) [default: wss://",
        "--max-rows <MAX_ROWS>",
        "[default: 50]",
        "--protocol <PROTOCOL>",
        "Transport protocol: \"ws\" or \"quic\" [default: ws]",
        "--quic-url <QUIC_URL>",
        "QUIC endpoint URL [default: quic://",
        "--api-key <API_KEY>",
        "API key for vantrel-api authentication",
        "-h,--help",
        "-V,--version"};
    // Each search starts where the previous piece ended, so the pieces must appear in this order
    // and not merely somewhere in the text.
    std::size_t at = 0;
    for (const auto& piece : in_order) {
        auto found = help.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n" << help;
        at = found + piece.size();
    }
    // The key's description must not be followed by a bracketed note, such as the default that
    // other options show.
    EXPECT_EQ(help.find("API key for vantrel-api authentication ["), std::string::npos);
}

TEST(Args, AnOptionFollowedByAnOptionLacksItsValue) {
    struct Case {
        Argv args;
        const char* lacking;
    };
    // An argument that starts with a dash and has more after it is not taken as a separate value,
    // even when it is unknown (-k) or looks like a number (-1). The missing value is reported
    // before -V or --help can act, so the status is 2 and standard output stays empty. In the case
    // with a complete --url, the error names the later option.
    for (const auto& c : std::vector<Case>{
             {{"--url", "-V"}, "--url"},
             {{"--api-key", "--help"}, "--api-key"},
             {{"--quic-url", "-h"}, "--quic-url"},
             {{"--protocol", "--version"}, "--protocol"},
             {{"--max-rows", "-1"}, "--max-rows"},
             {{"--url", "--api-key", "k"}, "--url"},
             {{"--url", "ws://h/", "--api-key", "-k"}, "--api-key"},
             {{"--api-key", "--api-key=k"}, "--api-key"},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ParseExit e = exited(c.args);
        EXPECT_EQ(e.status, 2);
        EXPECT_TRUE(e.out.empty()) << e.out;
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix.
        EXPECT_EQ(e.err.rfind(std::string("error: ") + c.lacking + ":", 0), 0u) << e.err;
        EXPECT_NE(e.err.find("missing"), std::string::npos) << e.err;
        EXPECT_NE(e.err.find("Usage: tickdeck [OPTIONS]"), std::string::npos) << e.err;
        EXPECT_NE(e.err.find("For more information, try '--help'."), std::string::npos) << e.err;
    }
}

TEST(Args, AValueBeginningWithADashIsGivenAfterTheEqualsSign) {
    EXPECT_EQ(parsed({"--api-key=-abc"}).api_key, "-abc");
    EXPECT_EQ(parsed({"--api-key=--help"}).api_key, "--help");
    EXPECT_EQ(parsed({"--url=-V"}).url, "-V");
    EXPECT_EQ(parsed({"--url", "-"}).url, "-");  // "-" alone is a value
    EXPECT_EQ(parsed({"--protocol", "-", "--api-key", "k"}).api_key, "k");
}

TEST(Args, ArgumentsMustBeValidUtf8) {
    struct Case {
        Argv args;
        const char* where;
    };
    // Positions count from 1 without the program name: after --url and its value, a stray argument
    // is number 3. The bytes c0 af are an overlong form of a slash, c3 is followed by no
    // continuation byte, and e4 b8 lacks its third byte. The last case shows that bad bytes are
    // reported even when --help comes first.
    for (const auto& c : std::vector<Case>{
             {{"--api-key", "\xff\xfe"}, "the value of --api-key"},
             {{"--url", "ws://h\xc3/"}, "the value of --url"},
             {{"--api-key=k\xc0\xaf"}, "the value of --api-key"},
             {{"--quic-url", "quic://h:1", "--protocol=\xed\xa0\x80"},
              "the value of --protocol"},                               // a surrogate
             {{"--url", "ws://h/", "\xf4\x90\x80\x80"}, "argument 3"},  // above U+10FFFF
             {{"--help", "\xe4\xb8"}, "argument 2"},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ParseExit e = exited(c.args);
        EXPECT_EQ(e.status, 2);
        EXPECT_TRUE(e.out.empty()) << e.out;
        EXPECT_EQ(e.err.rfind(std::string("error: ") + c.where + " is not valid UTF-8\n", 0), 0u)
            << e.err;
        EXPECT_NE(e.err.find("Usage: tickdeck [OPTIONS]"), std::string::npos) << e.err;
        EXPECT_NE(e.err.find("--help"), std::string::npos) << e.err;
        // The type must be unsigned: where plain char is signed, bytes from 0x80 up are negative
        // and would pass the comparison.
        for (const unsigned char byte : e.err)
            EXPECT_LT(byte, 0x80) << "the argument itself is never repeated";
    }
    EXPECT_EQ(parsed({"--api-key", "cl\xc3\xa9 \xe4\xb8\xad"}).api_key, "cl\xc3\xa9 \xe4\xb8\xad");
}

namespace {

// The arguments as the kernel lays them out for a process: one block, each argument ended by a
// zero byte, and argv pointing into it.
struct ArgumentArea {
    std::string bytes;
    std::vector<char*> argv;

    explicit ArgumentArea(const std::vector<std::string>& args) {
        for (const auto& arg : args) bytes += arg + '\0';
        // Pointers are taken only after the last append, because growth may move the buffer. For
        // "tickdeck" and "--api-key" the starts are 0 and 9; the next zero byte is at 18, and 19
        // equals the size, which ends the loop. An empty argument still gets its own pointer, to
        // its zero byte.
        for (std::size_t at = 0; at < bytes.size(); at = bytes.find('\0', at) + 1)
            argv.push_back(bytes.data() + at);
    }
};

std::vector<std::string> with_program(const std::vector<std::string>& args) {
    std::vector<std::string> all{"tickdeck"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

std::string zeros(std::size_t n) {
    // The length is given explicitly, since a literal of zero bytes would be cut at the first one
    // when converted to a string.
    return std::string(n, '\0');
}

}  // namespace

TEST(Args, HidingTheKeyZeroesItsCharactersAndNothingElse) {
    struct Case {
        std::vector<std::string> given, shown;
    };
    // Zeros are counted in bytes: the accented key "cl\xc3\xa9" has three characters but needs
    // four. In the joined form the name and the equals sign stay. A repeated key is wiped in both
    // places, although parsing would refuse it, and names that merely resemble --api-key are left
    // alone.
    for (const auto& c : std::vector<Case>{
             {{"--api-key", "sekret"}, {"--api-key", zeros(6)}},
             {{"--api-key=sekret"}, {"--api-key=" + zeros(6)}},
             {{"--url", "ws://h/", "--api-key", "k1", "--max-rows", "5"},
              {"--url", "ws://h/", "--api-key", zeros(2), "--max-rows", "5"}},
             {{"--api-key", "cl\xc3\xa9"}, {"--api-key", zeros(4)}},
             {{"--api-key=--help"}, {"--api-key=" + zeros(6)}},
             {{"--api-key", "-"}, {"--api-key", zeros(1)}},  // "-" alone is a value
             {{"--protocol", "-", "--api-key", "k=1"}, {"--protocol", "-", "--api-key", zeros(3)}},
             {{"--api-key=a", "--api-key", "b"}, {"--api-key=" + zeros(1), "--api-key", zeros(1)}},
             // An option after --url is no value of it: the --api-key there is the option.
             {{"--url", "--api-key", "k"}, {"--url", "--api-key", zeros(1)}},
             // Nothing here is the key's value.
             {{"--api-key", "--help"}, {"--api-key", "--help"}},
             {{"--api-key", ""}, {"--api-key", ""}},
             {{"--api-key="}, {"--api-key="}},
             {{"--url=--api-key", "k"}, {"--url=--api-key", "k"}},
             {{"--api-keys=k", "--api-key-file", "k", "api-key=k", "--api-key"},
              {"--api-keys=k", "--api-key-file", "k", "api-key=k", "--api-key"}},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.given));
        ArgumentArea area(with_program(c.given));
        const auto places = area.argv;
        tickdeck::hide_api_key(int(area.argv.size()), area.argv.data());
        // Only the bytes of the expected area are used. Its argv would be split differently, as
        // each zero in a wiped key looks like the end of an argument.
        EXPECT_EQ(area.bytes, ArgumentArea(with_program(c.shown)).bytes);
        EXPECT_EQ(area.argv, places);
    }
}

TEST(Args, TheParsedKeyOutlivesItsHiding) {
    for (const auto& given :
         std::vector<std::vector<std::string>>{{"--api-key", "sekret"}, {"--api-key=sekret"}}) {
        ArgumentArea area(with_program(given));
        const int argc = int(area.argv.size());
        // This order matters: the settings must own a copy of the key, because the next call wipes
        // the characters it was read from. A setting that merely pointed into the area would read
        // as zeros afterwards.
        auto result = tickdeck::parse_args(argc, area.argv.data());
        tickdeck::hide_api_key(argc, area.argv.data());
        ASSERT_TRUE(std::holds_alternative<Args>(result));
        EXPECT_EQ(std::get<Args>(result).api_key, "sekret");
        EXPECT_EQ(area.bytes.find("sekret"), std::string::npos);
    }
}
