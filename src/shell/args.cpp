#include "shell/args.hpp"

#include <CLI/CLI.hpp>

#include <charconv>
#include <sstream>

#include "version.hpp"

namespace tickdeck {

std::optional<std::uint64_t> parse_max_rows(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = std::uint64_t(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

namespace {

std::string default_url() { return std::string("wss://") + TICKDECK_DEFAULT_HOST + "/api/ws/scanner"; }
std::string default_quic_url() { return std::string("quic://") + TICKDECK_DEFAULT_HOST + ":4433"; }

// Help entries read "--opt <VALUE>  help [default: X]", in declaration order.
CLI::Option* declare(CLI::App& app, const std::string& name, std::string& target, const std::string& value_name,
                     const std::string& help, const std::optional<std::string>& default_text) {
    std::string description = help;
    if (default_text) description += (help.empty() ? "" : " ") + std::string("[default: ") + *default_text + "]";
    auto* opt = app.add_option(name, target, description);
    opt->option_text("<" + value_name + ">");
    opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    opt->expected(1);
    opt->allow_extra_args(false);
    return opt;
}

std::string usage_line(const std::string& invoked) { return "Usage: " + invoked + " [OPTIONS]"; }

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

    declare(app, "--url", args.url, "URL", "WebSocket URL (vantrel-api or direct quote-engine)", args.url);
    declare(app, "--max-rows", max_rows_text, "MAX_ROWS", "", std::string("50"))
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                if (parse_max_rows(value)) return {};
                return "'" + value + "' is not an unsigned 64-bit decimal number (0 to 18446744073709551615)";
            },
            "", "MAX_ROWS"));
    declare(app, "--protocol", args.protocol, "PROTOCOL", "Transport protocol: \"ws\" or \"quic\"", args.protocol);
    declare(app, "--quic-url", args.quic_url, "QUIC_URL", "QUIC endpoint URL", args.quic_url);
    auto* key_opt = declare(app, "--api-key", api_key, "API_KEY", "API key for vantrel-api authentication",
                            std::nullopt);
    app.set_help_flag("-h,--help", "Print help");
    app.set_version_flag("-V,--version", std::string(PROGRAM_NAME) + " " + VERSION, "Print version");

    try {
        std::vector<std::string> rest;
        for (int i = argc - 1; i > 0; --i) rest.emplace_back(argv[i]);
        app.parse(rest);
    } catch (const CLI::CallForHelp&) {
        return ParseExit{0, app.help(), {}};
    } catch (const CLI::CallForVersion& e) {
        return ParseExit{0, std::string(e.what()) + "\n", {}};
    } catch (const CLI::ParseError& e) {
        return ParseExit{2, {},
                         std::string("error: ") + e.what() + "\n\n" + usage_line(invoked) +
                             "\n\nFor more information, try '--help'.\n"};
    }

    args.max_rows = *parse_max_rows(max_rows_text);
    if (key_opt->count() > 0) args.api_key = api_key;
    return args;
}

}  // namespace tickdeck
