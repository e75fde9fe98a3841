// The command line: five long options read once into Args.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tickdeck {

struct Args {
    std::string url;
    std::uint64_t max_rows = 50;
    std::string protocol = "ws";
    std::string quic_url;
    std::optional<std::string> api_key;
};

// What parsing ended with when it did not give Args: the text to print, where, and the status.
struct ParseExit {
    int status = 0;   // 0 for help and version, 2 for a usage error
    std::string out;  // for standard output
    std::string err;  // for standard error
};

// Strict decimal: an optional "+", then one or more digits, 0 to 18446744073709551615.
std::optional<std::uint64_t> parse_max_rows(std::string_view text);

// Parses argv into Args, or says how the process ends (help, version, usage error).
std::variant<Args, ParseExit> parse_args(int argc, const char* const* argv);

// Overwrites the API key's characters in the process's own argument area with zero bytes, so
// that from then on ps and /proc/PID/cmdline show --api-key without its value. The key is found
// as parse_args finds it: the argument after "--api-key" (unless that argument is an option), or
// the text after "--api-key=". Every other byte, the arguments' places and their ends stay.
void hide_api_key(int argc, char** argv);

}  // namespace tickdeck
