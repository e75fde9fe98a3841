/*
 * Builds the feed's request URL, adding the API key as a percent-encoded query parameter.
 */
#include "feed/request_url.hpp"

namespace tickdeck {

std::string percent_encode(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    // Unsigned, so that bytes from 0x80 up give hex indexes of 0 to 15: 0xE9 becomes "%E9".
    for (unsigned char c : value) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

std::string build_request_url(std::string_view base_url, const std::optional<std::string>& api_key) {
    std::string url(base_url);
    // Only an absent key leaves the URL unchanged; an empty one still adds "api_key=".
    if (!api_key) return url;
    url += base_url.find('?') != std::string_view::npos ? '&' : '?';
    url += "api_key=";
    url += percent_encode(*api_key);
    return url;
}

}  // namespace tickdeck
