/*
 * Keeps a feed trying by awaiting one attempt at a time; the attempt and the pause are passed in,
 * so the loop depends on neither's details.
 */
#include "reconnect.hpp"

#include "draining_strand.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tickdeck {

namespace asio = boost::asio;

asio::any_io_executor attempt_strand(const asio::any_io_executor& executor) {
    return DrainingStrand::on(executor);
}

// The wait's error comes back as a value, not an exception: reconnect_forever awaits its pause
// outside the try block, where a throw would end the loop.
asio::awaitable<void> pause_before_reconnecting() {
    asio::steady_timer timer(co_await asio::this_coro::executor, reconnect_pause);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> reconnect_forever(SharedApp& shared, ReconnectAttempt attempt,
                                        ReconnectPause pause) {
    for (;;) {
        set_connected(shared, false);
        try {
            co_await attempt();
        } catch (...) {
            // An attempt's end is dropped unseen, however it came: the flag says all there is.
        }
        set_connected(shared, false);
        co_await pause();
    }
}

}  // namespace tickdeck
