/*
 * Races two coroutines as one parallel group and passes on the outcome of the one that finished
 * first.
 */
#include "until_first_ends.hpp"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/cancellation_condition.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tickdeck {

namespace asio = boost::asio;

asio::awaitable<void> until_first_ends(asio::awaitable<void> a, asio::awaitable<void> b) {
    // Deferred spawns start nothing by themselves: both coroutines are launched when the group is
    // awaited.
    auto executor = co_await asio::this_coro::executor;
    // wait_for_one: any completion, a failure as much as a return, cancels the other side.
    auto [order, a_failure, b_failure] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, std::move(a), asio::deferred),
            asio::co_spawn(executor, std::move(b), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    // The order array lists the operations' indexes as they completed: if b ends first it holds
    // {1, 0}, and b_failure is chosen.
    const std::exception_ptr& first = order[0] == 0 ? a_failure : b_failure;
    // A null pointer means a normal return, and rethrow_exception must not be given one.
    if (first) std::rethrow_exception(first);
}

}  // namespace tickdeck
