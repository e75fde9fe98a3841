// Two coroutines run side by side until either of them ends.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace tickdeck {

// Runs `a` and `b` on the caller's executor until the first of them ends, by returning or by
// throwing anything at all; the other is then cancelled and awaited. Rethrows what the first
// one threw; what the cancelled one throws is dropped. Both share the caller's executor, so on
// a multi-threaded runtime the caller must run on a strand.
boost::asio::awaitable<void> until_first_ends(boost::asio::awaitable<void> a,
                                              boost::asio::awaitable<void> b);

}  // namespace tickdeck
