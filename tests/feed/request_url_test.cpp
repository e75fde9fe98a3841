/*
 * Checks, with a table of base address, optional key and expected text, that build_request_url
 * returns the address as it is without a key and otherwise adds a percent-encoded api_key to its
 * query.
 */
#include "request_url.hpp"

#include <gtest/gtest.h>

#include <vector>

using tickdeck::build_request_url;

TEST(RequestUrl, KeyGoesIntoTheQuery) {
    struct Case {
        const char* base;
        std::optional<std::string> key;
        const char* expected;
    };
    // No key and an empty key differ: nullopt adds nothing, while "" still gives "?api_key=". The
    // separator is "?" until the address has a query, then "&", even when that query is empty. A
    // "?" after "#" belongs to the fragment, so "p#a?b" still gets "?".
    for (const Case& c : std::vector<Case>{
             {"wss://h/api/ws/scanner", std::nullopt, "wss://h/api/ws/scanner"},
             {"wss://h/p?x=1#frag?", std::nullopt, "wss://h/p?x=1#frag?"},
             {"wss://h/api/ws/scanner", "abc-._~XYZ09",
              "wss://h/api/ws/scanner?api_key=abc-._~XYZ09"},
             {"wss://h/api/ws/scanner", "", "wss://h/api/ws/scanner?api_key="},
             {"ws://h/p?x=1", "k", "ws://h/p?x=1&api_key=k"},
             {"ws://h/p?", "k", "ws://h/p?&api_key=k"},
             {"ws://h/p", "a&b=c+d#e/f g", "ws://h/p?api_key=a%26b%3Dc%2Bd%23e%2Ff%20g"},
             {"ws://h/p", "%?", "ws://h/p?api_key=%25%3F"},
             {"ws://h/p", "é\x01\x7f", "ws://h/p?api_key=%C3%A9%01%7F"},
             // The key goes before a fragment (never sent) and the blanks a URL may end with.
             {"wss://h/p#top", "k", "wss://h/p?api_key=k#top"},
             {"wss://h/p?x=1#frag?", "k", "wss://h/p?x=1&api_key=k#frag?"},
             {"wss://h/p#a?b", "k", "wss://h/p?api_key=k#a?b"},
             {"ws://h/p \t\n", "k", "ws://h/p?api_key=k"},
             {"ws://h ", "k", "ws://h?api_key=k"},
             {"ws://h/p#top ", "k", "ws://h/p?api_key=k#top"},
         }) {
        EXPECT_EQ(build_request_url(c.base, c.key), c.expected) << c.base;
    }
}
