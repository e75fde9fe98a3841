#include "request_url.hpp"

#include "url_parts.hpp"

namespace tickdeck {

std::string build_request_url(std::string_view base_url, const std::optional<std::string>& api_key) {
    std::string url(base_url);
    if (!api_key) return url;
    url += base_url.find('?') != std::string_view::npos ? '&' : '?';
    url += "api_key=";
    append_percent_encoded(url, *api_key, is_unreserved);
    return url;
}

}  // namespace tickdeck
