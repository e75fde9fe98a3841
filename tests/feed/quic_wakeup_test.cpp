#include "quic_wakeup.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tickdeck {
namespace {

constexpr std::uint64_t ms = 1'000'000;

// Whether the timer is set again for a new deadline: always when none is armed or the deadline
// came earlier; for a later one only while the armed time is near, so that a deadline that went
// away costs no wake-up, while one drifting later far ahead (the idle time-out, moved by every
// datagram) costs no re-arming either.
TEST(QuicWakeup, ALaterDeadlineRearmsOnlyATimerAboutToFire) {
    const std::uint64_t never = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t window = quic_wakeup_rearm_ns / ms;
    struct Case {
        std::string name;
        bool pending;
        std::uint64_t armed_for;  // ms
        std::uint64_t deadline;   // ms, or `never`
        bool rearms;
    };
    const std::vector<Case> cases = {
        {"nothing armed", false, 0, 130, true},
        {"an earlier deadline", true, 130, 120, true},
        {"the same deadline", true, 130, 130, false},
        {"later, the armed time near", true, 100 + window, 200, true},
        {"later, the armed time far", true, 100 + window + 1, 200, false},
        {"no deadline any more, the armed time near", true, 105, never, true},
        {"no deadline any more, the armed time far", true, 30'000, never, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto deadline = c.deadline == never ? never : c.deadline * ms;
        EXPECT_EQ(QuicWakeup::rearms(c.pending, c.armed_for * ms, deadline, 100 * ms), c.rearms);
    }
}

}  // namespace
}  // namespace tickdeck
