// The WebSocket request URL: the base URL with the API key as the "api_key" query parameter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tickdeck {

// No key: the base URL unchanged. A key (even empty): base, then "&" when base holds a "?"
// anywhere and "?" otherwise, then "api_key=" and the key with every byte but letters,
// digits and "-._~" percent-encoded (an RFC 3986 query value).
std::string build_request_url(std::string_view base_url, const std::optional<std::string>& api_key);

}  // namespace tickdeck
