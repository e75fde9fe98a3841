// The authentication exchange on the control stream: the line the client sends and the
// check of the server's reply.
#pragma once

#include <string>
#include <string_view>

namespace tickdeck {

// `text` as the body of a JSON string (RFC 8259): quotation mark, reverse solidus and
// U+0000 to U+001F escaped (\b \f \n \r \t in their short forms, the rest as \u00XX); every
// other byte is copied unchanged.
std::string json_escape(std::string_view text);

// {"action":"auth","api_key":"<escaped key>"} and a line feed, with no whitespace: 31 bytes
// for an empty key, and each key adds the length of its escaped form.
std::string quic_auth_line(std::string_view api_key);

// Whether the reply line holds the success marker: the word ok between double quotes,
// anywhere in the line.
bool has_success_marker(std::string_view reply_line);

}  // namespace tickdeck
