/*
 * Builds the JSON login line around an escaped key and judges the server's reply by plain text
 * search, without parsing it.
 */
#include "quic_auth.hpp"

namespace tickdeck {

std::string json_escape(std::string_view text) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the
        // control-character test below; the unsigned copy prevents that.
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += hex_digits[byte >> 4];
                    out += hex_digits[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string quic_auth_line(std::string_view api_key) {
    std::string line = R"({"action":"auth","api_key":")";
    // A line feed inside the key leaves here as \n in two characters, so the only raw one ends the
    // line.
    line += json_escape(api_key);
    line += "\"}\n";
    return line;
}

bool has_success_marker(std::string_view reply_line) {
    // The quotes are part of the search, so "token" does not match.
    return reply_line.find(R"("ok")") != std::string_view::npos;
}

}  // namespace tickdeck
