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
enum class Side { returns, fails, runs_out_of_memory, throws_a_non_std_exception, waits_until_cancelled };

struct SideLog {
    bool cancelled = false;
};

asio::awaitable<void> side(Side how, SideLog& log) {
    auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
    switch (how) {
        case Side::returns: co_return;
        case Side::fails: throw std::runtime_error("read failed");
        case Side::runs_out_of_memory: throw std::bad_alloc();
        case Side::throws_a_non_std_exception: throw NotAStdException{};
        case Side::waits_until_cancelled: break;
    }
    asio::steady_timer never(executor, 24h);
    try {
        co_await never.async_wait(asio::use_awaitable);
    } catch (...) {
        log.cancelled = true;
        throw;
    }
}

// What until_first_ends gave back: nothing, or the name of what it threw.
std::string outcome(std::exception_ptr e) {
    if (!e) return "returned";
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return "bad_alloc";
    } catch (const std::runtime_error& error) {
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
        {"a returns", Side::returns, Side::waits_until_cancelled, true, "returned"},
        {"b returns", Side::waits_until_cancelled, Side::returns, false, "returned"},
        {"a fails", Side::fails, Side::waits_until_cancelled, true, "read failed"},
        {"b fails", Side::waits_until_cancelled, Side::fails, false, "read failed"},
        {"a runs out of memory", Side::runs_out_of_memory, Side::waits_until_cancelled, true, "bad_alloc"},
        {"b runs out of memory", Side::waits_until_cancelled, Side::runs_out_of_memory, false, "bad_alloc"},
        {"a throws a non-std exception", Side::throws_a_non_std_exception, Side::waits_until_cancelled, true,
         "not a std exception"},
        {"b throws a non-std exception", Side::waits_until_cancelled, Side::throws_a_non_std_exception, false,
         "not a std exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        asio::io_context io;
        SideLog a_log, b_log;
        std::optional<std::exception_ptr> ended;
        asio::co_spawn(io, until_first_ends(side(c.a, a_log), side(c.b, b_log)),
                       [&](std::exception_ptr e) { ended = e; });
        // Both sides finish at once; the limit only keeps a regression from hanging the suite.
        io.run_for(20s);
        ASSERT_TRUE(ended.has_value()) << "still running after the first side ended";
        EXPECT_EQ(outcome(*ended), c.expected);
        EXPECT_TRUE(c.first_is_a ? b_log.cancelled : a_log.cancelled);
        EXPECT_TRUE(io.stopped()) << "work left behind";
    }
}

}  // namespace
}  // namespace tickdeck
