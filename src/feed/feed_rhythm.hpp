// Whether a feed comes steadily enough for its reader to let messages gather.
//
// Each wake-up of a thread costs more than reading a message. At one message a millisecond,
// a reader that waits for each wakes a thousand times a second. While the feed is steady, a
// read that finds nothing waits `gather_time` instead, during which no arrival wakes it, and
// then reads all that came: about two hundred wake-ups a second, and no message delayed by
// more than `gather_time`, well inside the 100 ms between two frames. A feed that goes quiet
// is waited for as before, so a slow feed costs one wake-up a message, as it always did.
#pragma once

#include <chrono>

namespace tickdeck {

inline constexpr std::chrono::milliseconds gather_time{5};

class FeedRhythm {
public:
    using Clock = std::chrono::steady_clock;

    // Notes a wait that ended with data at `now`. The feed is steady while such waits end no
    // more than a gathering wait apart (and a millisecond for a timer's lateness).
    void waited_for_data(Clock::time_point now) {
        steady_ = now - last_ <= gather_time + std::chrono::milliseconds(1);
        last_ = now;
    }

    // Whether the next read that finds nothing should gather.
    bool steady() const { return steady_; }

private:
    Clock::time_point last_{};
    bool steady_ = false;
};

}  // namespace tickdeck
