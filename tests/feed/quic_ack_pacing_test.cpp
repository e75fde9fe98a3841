#include "quic_ack_pacing.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tickdeck {
namespace {

constexpr std::uint64_t MS = 1'000'000;

// Datagrams read at the given times (ms); then: is an acknowledgement due at `at`, and when is
// it due at the latest.
TEST(QuicAckPacing, AcknowledgementIsDueAfterEnoughDatagramsOrTheHoldTime) {
    struct Case {
        std::string name;
        std::vector<std::uint64_t> reads;  // ms
        std::uint64_t at;                  // ms
        bool due;
        std::uint64_t deadline;  // ms; UINT64_MAX for none
    };
    const std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t hold = QUIC_ACK_HOLD_NS / MS;
    const std::vector<Case> cases = {
        {"nothing read", {}, 100, false, none},
        {"one datagram, just read", {100}, 100, false, 100 + hold},
        {"one datagram, just before the hold time", {100}, 100 + hold - 1, false, 100 + hold},
        {"one datagram, at the hold time", {100}, 100 + hold, true, 100 + hold},
        {"the oldest datagram sets the time", {100, 105, 110}, 100 + hold, true, 100 + hold},
        {"one short of the count", std::vector<std::uint64_t>(QUIC_ACK_EVERY - 1, 100), 100, false, 100 + hold},
        {"the count reached", std::vector<std::uint64_t>(QUIC_ACK_EVERY, 100), 100, true, 100 + hold},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuicAckPacing acks;
        for (auto t : c.reads) acks.on_datagram(t * MS);
        EXPECT_EQ(acks.owed(), c.reads.size());
        EXPECT_EQ(acks.due(c.at * MS), c.due);
        EXPECT_EQ(acks.deadline(), c.deadline == none ? none : c.deadline * MS);
    }
}

TEST(QuicAckPacing, AWriteAcknowledgesEverythingReadBefore) {
    QuicAckPacing acks;
    for (std::uint32_t i = 0; i < QUIC_ACK_EVERY; ++i) acks.on_datagram(100 * MS);
    acks.written();
    EXPECT_EQ(acks.owed(), 0u);
    EXPECT_FALSE(acks.due(1000 * MS));
    EXPECT_EQ(acks.deadline(), std::numeric_limits<std::uint64_t>::max());
    // The next datagram starts a new hold from its own time.
    acks.on_datagram(200 * MS);
    EXPECT_EQ(acks.deadline(), 200 * MS + QUIC_ACK_HOLD_NS);
    EXPECT_FALSE(acks.due(200 * MS));
}

}  // namespace
}  // namespace tickdeck
