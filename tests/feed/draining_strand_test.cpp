// The attempt's executor: work handed on from inside a turn runs after the function that handed
// it on, in order, in the same turn up to its limit; work from other threads never overlaps a
// turn; and a function that throws loses none of the work after it.
#include "draining_strand.hpp"
#include "reconnect.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace tickdeck {
namespace {

namespace asio = boost::asio;

TEST(DrainingStrand, WorkHandedOnRunsAfterItsGiverInOrderInOneTurn) {
    asio::io_context io;
    const asio::any_io_executor strand = attempt_strand(io.get_executor());
    std::vector<int> order;
    std::size_t turns_seen = 0;
    const int chain = DrainingStrand::turn_limit + 10;
    // Each function hands on the next, as a read that completes at once does.
    std::function<void(int)> step = [&](int i) {
        if (i < chain) asio::post(strand, [&, i] { step(i + 1); });
        order.push_back(i);  // after handing on: the next must not have run yet
    };
    asio::post(strand, [&] { step(0); });
    // Runs handler by handler: a turn is one handler of the io_context.
    while (io.run_one() > 0) ++turns_seen;

    std::vector<int> expected(chain + 1);
    for (int i = 0; i <= chain; ++i) expected[std::size_t(i)] = i;
    EXPECT_EQ(order, expected);
    // One turn for the first DrainingStrand::turn_limit functions, one more for the rest (the
    // strand counts a handler of its own for each).
    EXPECT_LE(turns_seen, 4u) << "work handed on went round the io_context";
    EXPECT_GE(turns_seen, 2u) << "a turn ran past its limit";
}

// A turn that reaches its limit leaves the rest queued. Work that enters the strand from another
// thread meanwhile, ahead of the turn that takes up the rest, still runs after all of it.
TEST(DrainingStrand, WorkLeftAtTheLimitRunsBeforeWorkThatCameLater) {
    asio::io_context io;
    const asio::any_io_executor strand = attempt_strand(io.get_executor());
    const int handed_on = DrainingStrand::turn_limit + 5;
    const int later = -1;
    std::vector<int> order;
    asio::post(strand, [&] {
        for (int i = 0; i < handed_on; ++i) asio::post(strand, [&, i] { order.push_back(i); });
        // From outside the strand, while this turn still runs: it enters ahead of the turn
        // that takes up what this one leaves.
        std::thread([&] { asio::post(strand, [&] { order.push_back(later); }); }).join();
    });
    io.run();

    std::vector<int> expected;
    for (int i = 0; i < handed_on; ++i) expected.push_back(i);
    expected.push_back(later);
    EXPECT_EQ(order, expected);
}

TEST(DrainingStrand, WorkFromOtherThreadsNeverOverlapsATurn) {
    asio::io_context io;
    const asio::any_io_executor strand = attempt_strand(io.get_executor());
    int counter = 0;             // touched only on the strand, without a lock
    std::atomic<int> inside{0};  // functions running at once
    std::atomic<bool> overlapped{false};
    constexpr int per_thread = 20'000;
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> runners;
    for (int i = 0; i < 2; ++i) runners.emplace_back([&] { io.run(); });
    auto add = [&] {
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++counter;
        inside.fetch_sub(1);
    };
    std::vector<std::thread> posters;
    for (int i = 0; i < 2; ++i) {
        posters.emplace_back([&] {
            // From outside, and handed on from inside.
            for (int n = 0; n < per_thread; ++n) {
                asio::post(strand, [&] {
                    add();
                    asio::post(strand, add);
                });
            }
        });
    }
    for (auto& t : posters) t.join();
    asio::post(strand, [&] { asio::post(strand, [&] { work.reset(); }); });
    for (auto& t : runners) t.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(counter, 2 * 2 * per_thread);
}

TEST(DrainingStrand, AFunctionThatThrowsLosesNoWorkAfterIt) {
    asio::io_context io;
    const asio::any_io_executor strand = attempt_strand(io.get_executor());
    std::vector<int> ran;
    asio::post(strand, [&] {
        asio::post(strand, [&] { ran.push_back(2); });
        asio::post(strand, [&] { ran.push_back(3); });
        throw std::runtime_error("a handler failed");
    });
    EXPECT_THROW(io.run(), std::runtime_error);
    io.restart();
    io.run();
    EXPECT_EQ(ran, (std::vector<int>{2, 3}));
}

// A context keeps a few strands and hands them out in turn: attempts beyond that number share
// them, and work left on one when the context goes is destroyed with it, never run (the
// sanitizers see any use of a strand after its context).
TEST(DrainingStrand, AttemptsShareTheKeptStrandsAndWorkLeftGoesWithTheContext) {
    const int attempts = 3 * int(DrainingStrand::kept_strands);
    std::vector<int> ran;
    {
        asio::io_context io;
        std::vector<asio::any_io_executor> strands;
        for (int i = 0; i < attempts; ++i) {
            strands.push_back(attempt_strand(io.get_executor()));
            asio::post(strands.back(), [&ran, i] { ran.push_back(i); });
        }
        EXPECT_EQ(strands.front(), strands[DrainingStrand::kept_strands]);
        EXPECT_NE(strands.front(), strands[1]);
        io.run();
        asio::post(strands.back(), [&ran] { ran.push_back(-1); });
    }
    std::sort(ran.begin(), ran.end());
    std::vector<int> expected(std::size_t(attempts), 0);
    for (int i = 0; i < attempts; ++i) expected[std::size_t(i)] = i;
    EXPECT_EQ(ran, expected);
}

}  // namespace
}  // namespace tickdeck
