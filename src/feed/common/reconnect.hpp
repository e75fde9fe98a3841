// The reconnect loop that both feed transports share.
#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "data/app.hpp"

namespace tickdeck {

// The same pause after every kind of end: no growth, no cap, no jitter.
inline constexpr std::chrono::seconds reconnect_pause{5};

// One connection attempt, started afresh on every call; it ends by returning or by throwing.
using ReconnectAttempt = std::function<boost::asio::awaitable<void>()>;
// The wait between two attempts.
using ReconnectPause = std::function<boost::asio::awaitable<void>()>;

// The executor for one attempt's coroutines: a strand (over the runtime's io_context, of that
// context's own executor rather than the type-erased one it is given) whose own work, handed on
// from inside, runs in the same turn (DrainingStrand): the messages one read brought cost one
// turn of the io_context, not one each.
boost::asio::any_io_executor attempt_strand(const boost::asio::any_io_executor& executor);

// Sleeps `reconnect_pause` on the caller's executor.
boost::asio::awaitable<void> pause_before_reconnecting();

// Forever: stores `connected` false, runs one attempt, and whatever ended it (a return, an
// error, an exception of any type, an allocation failure) stores `connected` false again and
// waits `pause`. Every store is one short lock. Never returns.
boost::asio::awaitable<void> reconnect_forever(SharedApp& shared, ReconnectAttempt attempt,
                                               ReconnectPause pause = pause_before_reconnecting);

}  // namespace tickdeck
