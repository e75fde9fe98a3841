#include "shell/args.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "text/decimal.hpp"
#include "text/utf8.hpp"
#include "version.hpp"

namespace tickdeck {

std::optional<std::uint64_t> parse_max_rows(std::string_view text) {
    const auto value = parse_decimal(text, UINT64_MAX, PlusSign::Allowed);
    if (!value.ok()) return std::nullopt;
    return value.value;
}

namespace {

std::string default_url() {
    return std::string("wss://") + TICKDECK_DEFAULT_HOST + "/api/ws/scanner";
}
std::string default_quic_url() {
    return std::string("quic://") + TICKDECK_DEFAULT_HOST + ":4433";
}

// Help entries read "--opt <VALUE>  help [default: X]", in declaration order.
CLI::Option* declare(CLI::App& app, const std::string& name, std::string& target,
                     const std::string& value_name, const std::string& help,
                     const std::optional<std::string>& default_text) {
    std::string description = help;
    if (default_text)
        description += (help.empty() ? "" : " ") + std::string("[default: ") + *default_text + "]";
    auto* opt = app.add_option(name, target, description);
    opt->option_text("<" + value_name + ">");
    opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    opt->expected(1);
    opt->allow_extra_args(false);
    return opt;
}

std::string usage_line(const std::string& invoked) {
    return "Usage: " + invoked + " [OPTIONS]";
}

// The parser's own form of a usage error: the message, the usage line and the hint.
ParseExit usage_error(const std::string& invoked, const std::string& message) {
    return ParseExit{2,
                     {},
                     "error: " + message + "\n\n" + usage_line(invoked) +
                         "\n\nFor more information, try '--help'.\n"};
}

// The options that take a value, as written on the command line.
constexpr std::string_view key_option = "--api-key";
constexpr std::array<std::string_view, 5> value_options = {"--url", "--max-rows", "--protocol",
                                                           "--quic-url", key_option};

bool takes_value(std::string_view arg) {
    return std::find(value_options.begin(), value_options.end(), arg) != value_options.end();
}

// A separate argument that begins with "-" is an option, never a value; "-" alone is a value.
bool looks_like_option(std::string_view arg) {
    return arg.size() > 1 && arg.front() == '-';
}

// Where argument `i` stands, for an error that must not repeat it (it may be the API key).
std::string describe_argument(const std::vector<std::string>& args, std::size_t i) {
    const std::string_view arg = args[i];
    const std::string_view name = arg.substr(0, arg.find('='));
    if (name.size() < arg.size() && takes_value(name)) return "the value of " + std::string(name);
    if (i > 0 && takes_value(args[i - 1])) return "the value of " + args[i - 1];
    return "argument " + std::to_string(i + 1);
}

}  // namespace

std::variant<Args, ParseExit> parse_args(int argc, const char* const* argv) {
    const std::string invoked = argc > 0 && argv[0] && *argv[0] ? argv[0] : PROGRAM_NAME;
    CLI::App app("Terminal UI for Vantrel market scanner", invoked);
    app.set_help_flag();  // re-added below, after the five options

    Args args;
    args.url = default_url();
    args.quic_url = default_quic_url();
    std::string max_rows_text = "50";
    std::string api_key;

    declare(app, "--url", args.url, "URL", "WebSocket URL (vantrel-api or direct quote-engine)",
            args.url);
    declare(app, "--max-rows", max_rows_text, "MAX_ROWS", "", std::string("50"))
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                if (parse_max_rows(value)) return {};
                return "'" + value +
                       "' is not an unsigned 64-bit decimal number (0 to 18446744073709551615)";
            },
            "", "MAX_ROWS"));
    declare(app, "--protocol", args.protocol, "PROTOCOL", "Transport protocol: \"ws\" or \"quic\"",
            args.protocol);
    declare(app, "--quic-url", args.quic_url, "QUIC_URL", "QUIC endpoint URL", args.quic_url);
    auto* key_opt = declare(app, "--api-key", api_key, "API_KEY",
                            "API key for vantrel-api authentication", std::nullopt);
    app.set_help_flag("-h,--help", "Print help");
    app.set_version_flag("-V,--version", std::string(PROGRAM_NAME) + " " + VERSION,
                         "Print version");

    std::vector<std::string> given;
    for (int i = 1; i < argc; ++i) given.emplace_back(argv[i]);
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (!is_valid_utf8(given[i]))
            return usage_error(invoked, describe_argument(given, i) + " is not valid UTF-8");
    }
    // An option followed by another option has no value: the parser, which would take the
    // second as the value, sees the command line end there and reports the missing value.
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (!takes_value(given[i])) continue;
        if (i + 1 < given.size() && looks_like_option(given[i + 1])) {
            given.resize(i + 1);
            break;
        }
        ++i;  // the option's value
    }

    try {
        app.parse(std::vector<std::string>(given.rbegin(), given.rend()));
    } catch (const CLI::CallForHelp&) {
        return ParseExit{0, app.help(), {}};
    } catch (const CLI::CallForVersion& e) {
        return ParseExit{0, std::string(e.what()) + "\n", {}};
    } catch (const CLI::ParseError& e) {
        return usage_error(invoked, e.what());
    }

    args.max_rows = *parse_max_rows(max_rows_text);
    if (key_opt->count() > 0) args.api_key = api_key;
    return args;
}

void hide_api_key(int argc, char** argv) {
    const auto blank = [](char* text) { std::memset(text, 0, std::strlen(text)); };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.size() > key_option.size() && arg.starts_with(key_option) &&
            arg[key_option.size()] == '=') {
            blank(argv[i] + key_option.size() + 1);
        } else if (takes_value(arg) && i + 1 < argc && !looks_like_option(argv[i + 1])) {
            if (arg == key_option) blank(argv[i + 1]);
            ++i;  // the option's value
        }
    }
}

}  // namespace tickdeck
