// The strand's unit of work: a move-only function that keeps small functions inside itself and
// larger ones on the heap, calls the one it holds, and destroys each exactly once, wherever it
// was moved.
#include "unique_function.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <utility>

namespace tickdeck {
namespace {

// Counts its own live copies; `padding` makes it large enough for the heap when asked.
template <std::size_t Padding>
struct Counted {
    std::shared_ptr<int> calls;
    std::unique_ptr<int> move_only = std::make_unique<int>(0);  // as a completion handler is
    std::array<char, Padding> padding{};
    void operator()() { ++*calls; }
};

template <class Fn>
void moves_calls_and_destroys_once() {
    auto calls = std::make_shared<int>(0);
    {
        UniqueFunction held(Fn{calls});
        EXPECT_EQ(calls.use_count(), 2);
        UniqueFunction moved(std::move(held));
        EXPECT_FALSE(held);  // NOLINT(bugprone-use-after-move): what a move leaves is the point
        ASSERT_TRUE(moved);
        moved();
        moved();
        EXPECT_EQ(*calls, 2);

        UniqueFunction assigned;
        assigned = std::move(moved);
        assigned();
        EXPECT_EQ(*calls, 3);
        EXPECT_EQ(calls.use_count(), 2) << "a move left a second copy alive";

        // Assigning over a held function destroys that one.
        auto other_calls = std::make_shared<int>(0);
        assigned = UniqueFunction(Fn{other_calls});
        EXPECT_EQ(calls.use_count(), 1);
        assigned();
        EXPECT_EQ(*other_calls, 1);
    }
    EXPECT_EQ(calls.use_count(), 1);
}

TEST(UniqueFunction, ASmallFunctionLivesInsideAndALargeOneOnTheHeapBothMoveCallAndDieOnce) {
    static_assert(sizeof(Counted<8>) <= UniqueFunction::inline_size);
    static_assert(sizeof(Counted<UniqueFunction::inline_size>) > UniqueFunction::inline_size);
    moves_calls_and_destroys_once<Counted<8>>();
    moves_calls_and_destroys_once<Counted<UniqueFunction::inline_size>>();
}

TEST(UniqueFunction, AFunctionThatThrowsStaysHeldAndIsDestroyedWithIt) {
    auto alive = std::make_shared<int>(0);
    {
        UniqueFunction f([alive] { throw 7; });
        EXPECT_THROW(f(), int);
        EXPECT_EQ(alive.use_count(), 2);
    }
    EXPECT_EQ(alive.use_count(), 1);
}

}  // namespace
}  // namespace tickdeck
