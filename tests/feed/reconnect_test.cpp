/*
 * Runs reconnect_forever against scripted attempts and pauses and compares the order of events
 * with the expected one. Each attempt and each pause logs the connection flag as it begins, so the
 * log shows both that the loop goes on after every kind of end and that it has cleared the flag by
 * then. No real connection or timer is involved.
 */
#include "reconnect.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tickdeck {
namespace {

namespace asio = boost::asio;

// Has no std::exception base, so a handler for std::exception alone would let it through and the
// loop would end.
struct NotAStdException {};

// How one fake attempt ends, after it has stored `connected` true.
enum class End { Returns, Fails, RunsOutOfMemory, ThrowsANonStdException, FailsBeforeStarting };

const char* name(End end) {
    switch (end) {
        case End::Returns:
            return "returns";
        case End::Fails:
            return "fails";
        case End::RunsOutOfMemory:
            return "runs out of memory";
        case End::ThrowsANonStdException:
            return "throws a non-std exception";
        case End::FailsBeforeStarting:
            return "fails before starting";
    }
    return "?";
}

// Takes the mutex itself, so the caller must not already hold it.
std::string flag(SharedApp& shared) {
    std::lock_guard lock(shared.mutex);
    return shared.app.connected ? "connected" : "disconnected";
}

// Yields to the runtime once, as a real attempt or pause does at every wait.
asio::awaitable<void> yield() {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

// Sets the flag to true before ending, so a later "disconnected" in the log can only come from the
// loop.
asio::awaitable<void> fake_attempt(End end, SharedApp& shared) {
    co_await yield();
    set_connected(shared, true);
    co_await yield();
    switch (end) {
        case End::Returns:
            co_return;
        case End::Fails:
            throw std::runtime_error("connection reset");
        case End::RunsOutOfMemory:
            throw std::bad_alloc();
        case End::ThrowsANonStdException:
            throw NotAStdException{};
        case End::FailsBeforeStarting:
            break;
    }
}

TEST(ReconnectForever, EveryEndStoresDisconnectedThenPausesThenTriesAgain) {
    // Returns comes again at the end to show that a further attempt follows the one that failed
    // before starting.
    const std::vector<End> ends = {End::Returns,
                                   End::Fails,
                                   End::RunsOutOfMemory,
                                   End::ThrowsANonStdException,
                                   End::FailsBeforeStarting,
                                   End::Returns};
    asio::io_context io;
    auto shared = make_shared_app(100);
    std::vector<std::string> seen;
    std::size_t attempts = 0;

    // A plain function, not a coroutine: its throw for FailsBeforeStarting leaves the call itself,
    // before there is an awaitable to wait on. The other failures come out of the co_await.
    auto attempt = [&]() -> asio::awaitable<void> {
        const End end = ends[attempts++];
        seen.push_back(std::string("attempt that ") + name(end) + " starts " + flag(*shared));
        if (end == End::FailsBeforeStarting) throw std::invalid_argument("bad URL");
        return fake_attempt(end, *shared);
    };
    // The last pause stops the runtime, with the loop waiting as it would on its timer.
    auto pause = [&]() -> asio::awaitable<void> {
        seen.push_back("pause " + flag(*shared));
        // After stop() the handler posted by yield() is not run, so the loop stays suspended and
        // ends[attempts++] is not reached with an index past the list.
        if (attempts == ends.size()) io.stop();
        return yield();
    };
    bool loop_ended = false;
    // This handler would run if the loop returned or threw, so the flag must still be false at the
    // end.
    asio::co_spawn(io, reconnect_forever(*shared, attempt, pause),
                   [&](const std::exception_ptr&) { loop_ended = true; });
    io.run();

    std::vector<std::string> expected;
    // Two entries for each end, 12 in all, in strict alternation; a missing pause or a flag left
    // set changes the list.
    for (End end : ends) {
        expected.push_back(std::string("attempt that ") + name(end) + " starts disconnected");
        expected.push_back("pause disconnected");
    }
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(loop_ended);
}

}  // namespace
}  // namespace tickdeck
