/*
 * Runs until_first_ends on an io_context with two small coroutines, one that ends in a chosen way
 * and one that waits on a timer, and checks that the first end cancels the other. The waiting side
 * notes its cancellation in a log owned by the test, and the completion handler stores the
 * exception pointer, which is turned into a word to compare.
 */
#include "until_first_ends.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tickdeck {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct NotAStdException {};

// How one side ends once it has run a little.
enum class Side { Returns, Fails, RunsOutOfMemory, ThrowsANonStdException, WaitsUntilCancelled };

struct SideLog {
    bool cancelled = false;
};

asio::awaitable<void> side(Side how, SideLog& log) {
    auto executor = co_await asio::this_coro::executor;
    // Posting first suspends the coroutine, so it ends from a later turn of the loop and not
    // inside the call that starts it.
    co_await asio::post(executor, asio::use_awaitable);
    switch (how) {
        case Side::Returns:
            co_return;
        case Side::Fails:
            throw std::runtime_error("read failed");
        case Side::RunsOutOfMemory:
            throw std::bad_alloc();
        case Side::ThrowsANonStdException:
            throw NotAStdException{};
        case Side::WaitsUntilCancelled:
            break;
    }
    // A day is far beyond the 20 s the loop may run, so within a test this wait ends by
    // cancellation, not by expiry.
    asio::steady_timer never(executor, 24h);
    try {
        co_await never.async_wait(asio::use_awaitable);
    } catch (...) {
        // Set only when the wait throws: a coroutine frame that is merely destroyed does not pass
        // here, so the flag tells a real cancellation from teardown.
        log.cancelled = true;
        throw;
    }
}

// What until_first_ends gave back: nothing, or the name of what it threw.
std::string outcome(const std::exception_ptr& e) {
    if (!e) return "returned";
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return "bad_alloc";
    } catch (const std::runtime_error& error) {
        // Boost's system_error is a runtime_error too, so a cancellation reported in place of the
        // first side's own failure would show another message here and not match "read failed".
        return error.what();
    } catch (const NotAStdException&) {
        return "not a std exception";
    } catch (...) {
        return "something else";
    }
}

struct Case {
    const char* what;
    Side a;
    Side b;
    bool first_is_a;
    std::string expected;
};

TEST(UntilFirstEnds, EitherSideEndingByAnyMeansCancelsTheOtherAndEndsBoth) {
    const Case cases[] = {
        {"a returns", Side::Returns, Side::WaitsUntilCancelled, true, "returned"},
        {"b returns", Side::WaitsUntilCancelled, Side::Returns, false, "returned"},
        {"a fails", Side::Fails, Side::WaitsUntilCancelled, true, "read failed"},
        {"b fails", Side::WaitsUntilCancelled, Side::Fails, false, "read failed"},
        {"a runs out of memory", Side::RunsOutOfMemory, Side::WaitsUntilCancelled, true,
         "bad_alloc"},
        {"b runs out of memory", Side::WaitsUntilCancelled, Side::RunsOutOfMemory, false,
         "bad_alloc"},
        {"a throws a non-std exception", Side::ThrowsANonStdException, Side::WaitsUntilCancelled,
         true, "not a std exception"},
        {"b throws a non-std exception", Side::WaitsUntilCancelled, Side::ThrowsANonStdException,
         false, "not a std exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        asio::io_context io;
        SideLog a_log, b_log;
        // Two levels of empty: no value means the handler has not run, while a null pointer inside
        // means until_first_ends returned without throwing.
        std::optional<std::exception_ptr> ended;
        asio::co_spawn(io, until_first_ends(side(c.a, a_log), side(c.b, b_log)),
                       [&](const std::exception_ptr& e) { ended = e; });
        // Both sides finish at once; the limit only keeps a regression from hanging the suite.
        io.run_for(20s);
        ASSERT_TRUE(ended.has_value()) << "still running after the first side ended";
        EXPECT_EQ(outcome(*ended), c.expected);
        EXPECT_TRUE(c.first_is_a ? b_log.cancelled : a_log.cancelled);
        // run_for also returns when its time is up; the context counts as stopped only if it ran
        // out of work first.
        EXPECT_TRUE(io.stopped()) << "work left behind";
    }
}

}  // namespace
}  // namespace tickdeck
