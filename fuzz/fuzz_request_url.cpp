// Feeds arbitrary base URLs and keys to the request URL builder (the input's bytes before its
// first NUL are the base, those after it the key; no NUL, no key) and checks that the key can
// never change what the URL means: it goes in at the end of the base's query, before its
// fragment and the blanks it ends with, as one query parameter, written only in unreserved
// characters and percent-escapes that decode to the key exactly, and a base the WebSocket
// parser takes sends that parameter as the last of its query.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "request_url.hpp"
#include "url_parts.hpp"
#include "ws_url.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case is not what the builder writes
}

// The key written as a query value: unreserved characters and "%XX" only; nothing otherwise.
std::optional<std::string> decode_query_value(std::string_view value) {
    std::string key;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '%') {
            if (i + 2 >= value.size()) return std::nullopt;
            const int high = hex_value(value[i + 1]), low = hex_value(value[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            key += char(high << 4 | low);
            i += 2;
        } else if (tickdeck::is_unreserved(static_cast<unsigned char>(c))) {
            key += c;
        } else {
            return std::nullopt;
        }
    }
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view base = input.substr(0, nul);
    std::optional<std::string> key;
    if (nul != std::string_view::npos) key.emplace(input.substr(nul + 1));

    const std::string url = tickdeck::build_request_url(base, key);
    if (!key) {
        check(url == base);
        return 0;
    }
    // The key goes after the query, before the fragment and the blanks the base ends with.
    std::string_view kept = base;
    while (!kept.empty() && tickdeck::is_blank_at_url_end(static_cast<unsigned char>(kept.back())))
        kept.remove_suffix(1);
    const std::string_view fragment = kept.substr(std::min(kept.find('#'), kept.size()));
    const std::string_view before = kept.substr(0, kept.size() - fragment.size());
    const std::string parameter =
        std::string(before.find('?') != std::string_view::npos ? "&" : "?") + "api_key=";
    check(url.starts_with(before) &&
          std::string_view(url).substr(before.size()).starts_with(parameter));
    check(url.ends_with(fragment));
    const std::string_view value = std::string_view(url).substr(
        before.size() + parameter.size(),
        url.size() - before.size() - parameter.size() - fragment.size());
    check(decode_query_value(value) == key);

    // Sent as the base's request, the key is the query's last parameter, unchanged.
    if (tickdeck::parse_ws_url(base).ok()) {
        const auto endpoint = tickdeck::parse_ws_url(url).value;
        check(endpoint && endpoint->target.ends_with(parameter.substr(1) + std::string(value)));
        const char separator =
            endpoint->target[endpoint->target.size() - value.size() - parameter.size()];
        check(separator == '?' || separator == '&');
    }
    return 0;
}
