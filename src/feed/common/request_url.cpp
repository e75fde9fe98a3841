/*
 * Adds the API key to a base URL by cutting the text at its fragment and joining it again around
 * the new parameter.
 */
#include "request_url.hpp"

#include <algorithm>

#include "url_parts.hpp"

namespace tickdeck {

std::string build_request_url(std::string_view base_url,
                              const std::optional<std::string>& api_key) {
    if (!api_key) return std::string(base_url);
    while (!base_url.empty() && is_blank_at_url_end(static_cast<unsigned char>(base_url.back())))
        base_url.remove_suffix(1);
    // Without a "#", find gives npos, which min turns into size(), so the fragment is empty and
    // substr does not throw.
    const std::string_view fragment =
        base_url.substr(std::min(base_url.find('#'), base_url.size()));
    const std::string_view before = base_url.substr(0, base_url.size() - fragment.size());
    std::string url(before);
    // With the key "a b", "/ws?x=1#f" becomes "/ws?x=1&api_key=a%20b#f".
    url += before.find('?') != std::string_view::npos ? '&' : '?';
    url += "api_key=";
    append_percent_encoded(url, *api_key, is_unreserved);
    url += fragment;
    return url;
}

}  // namespace tickdeck
