// The WebSocket request URL: the base URL with the API key as the "api_key" query parameter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tickdeck {

// No key: the base URL unchanged. A key (even empty): the base without the blanks it ends
// with (the parser ignores them), up to its fragment; then "&" when that part holds a "?" and
// "?" otherwise; then "api_key=" and the key with every byte but letters, digits and "-._~"
// percent-encoded (an RFC 3986 query value); then the fragment, if any. The key so stays in the
// query that the request sends: after a fragment or a trailing blank it would not.
std::string build_request_url(std::string_view base_url, const std::optional<std::string>& api_key);

}  // namespace tickdeck
