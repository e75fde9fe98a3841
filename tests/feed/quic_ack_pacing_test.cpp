#include "quic_ack_pacing.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tickdeck {
namespace {

constexpr std::uint64_t ms = 1'000'000;

// After a first datagram (at 90 ms, so none of the cases below starts after a pause), datagrams
// read at the given times (ms); then: is an acknowledgement due at `at`, and when is it due at
// the latest.
TEST(QuicAckPacing, AcknowledgementIsDueAfterEnoughDatagramsOrTheHoldTime) {
    struct Case {
        std::string name;
        std::vector<std::uint64_t> reads;  // ms
        std::uint64_t at;                  // ms
        bool due;
        std::uint64_t deadline;  // ms; UINT64_MAX for none
    };
    const std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t hold = quic_ack_hold_ns / ms;
    const std::vector<Case> cases = {
        {"nothing read", {}, 100, false, none},
        {"one datagram, just read", {100}, 100, false, 100 + hold},
        {"one datagram, just before the hold time", {100}, 100 + hold - 1, false, 100 + hold},
        {"one datagram, at the hold time", {100}, 100 + hold, true, 100 + hold},
        {"the oldest datagram sets the time", {100, 105, 110}, 100 + hold, true, 100 + hold},
        {"one short of the count", std::vector<std::uint64_t>(quic_ack_every - 1, 100), 100, false,
         100 + hold},
        {"the count reached", std::vector<std::uint64_t>(quic_ack_every, 100), 100, true,
         100 + hold},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuicAckPacing acks;
        acks.on_datagram(90 * ms);
        acks.written();
        for (auto t : c.reads) acks.on_datagram(t * ms);
        EXPECT_EQ(acks.owed(), c.reads.size());
        EXPECT_EQ(acks.due(c.at * ms), c.due);
        EXPECT_EQ(acks.deadline(), c.deadline == none ? none : c.deadline * ms);
    }
}

// On a slow feed a datagram is acknowledged at once: nothing would come to share it.
TEST(QuicAckPacing, ADatagramAfterAPauseIsAcknowledgedAtOnce) {
    struct Case {
        std::string name;
        std::vector<std::uint64_t> reads;  // ms, a write after the first
        bool due;                          // at the time of the last read
    };
    const std::uint64_t hold = quic_ack_hold_ns / ms;
    const std::vector<Case> cases = {
        {"the first datagram of the connection", {}, true},
        {"a hold time after the one before", {100 + hold}, true},
        {"just under a hold time after", {100 + hold - 1}, false},
        {"a busy feed", {101}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuicAckPacing acks;
        acks.on_datagram(100 * ms);
        if (c.reads.empty()) {
            EXPECT_EQ(acks.due(100 * ms), c.due);
            continue;
        }
        acks.written();
        for (auto t : c.reads) acks.on_datagram(t * ms);
        EXPECT_EQ(acks.due(c.reads.back() * ms), c.due);
    }
}

// What a gathering brought is acknowledged as the reader is about to wait again, when its time
// would come during that wait, and not before.
TEST(QuicAckPacing, AnAcknowledgementDueDuringTheNextWaitGoesBeforeIt) {
    const std::uint64_t hold = quic_ack_hold_ns / ms;
    QuicAckPacing acks;
    acks.on_datagram(100 * ms);
    acks.written();
    for (int i = 0; i < 5; ++i) acks.on_datagram(110 * ms);
    EXPECT_FALSE(acks.due(110 * ms));
    struct Case {
        std::string name;
        std::uint64_t wake;  // ms; UINT64_MAX for a wait with no end
        bool due;
    };
    const std::vector<Case> cases = {
        {"a wait that ends before the hold time", 110 + hold - 1, false},
        {"a wait that ends at the hold time", 110 + hold, true},
        {"a gathering past the hold time", 110 + hold + 5, true},
        {"a wait with no end", std::numeric_limits<std::uint64_t>::max() / ms, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(acks.due_before(c.wake * ms), c.due);
    }
    acks.written();
    EXPECT_FALSE(acks.due_before(std::numeric_limits<std::uint64_t>::max())) << "nothing is owed";
}

TEST(QuicAckPacing, AWriteAcknowledgesEverythingReadBefore) {
    QuicAckPacing acks;
    acks.on_datagram(99 * ms);
    for (std::uint32_t i = 0; i < quic_ack_every; ++i) acks.on_datagram(100 * ms);
    acks.written();
    EXPECT_EQ(acks.owed(), 0u);
    EXPECT_FALSE(acks.due(1000 * ms));
    EXPECT_EQ(acks.deadline(), std::numeric_limits<std::uint64_t>::max());
    // The next datagram starts a new hold from its own time.
    acks.on_datagram(101 * ms);
    EXPECT_EQ(acks.deadline(), 101 * ms + quic_ack_hold_ns);
    EXPECT_FALSE(acks.due(101 * ms));
}

}  // namespace
}  // namespace tickdeck
