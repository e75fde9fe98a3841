#include "quic_credit.hpp"

#include <algorithm>

#include "feed_rhythm.hpp"

namespace tickdeck {

std::uint64_t stream_window_extension(std::uint64_t consumed, std::uint64_t wanted,
                                      std::uint64_t limit) {
    const std::uint64_t needed = consumed + std::max(quic_stream_window, wanted);
    return needed > limit ? needed - limit : 0;
}

bool QuicCredit::grant_due(std::uint64_t streams_used) const {
    const std::uint64_t left = allowed_ > streams_used ? allowed_ - streams_used : 0;
    return ended_ > granted_ && left <= width_ / 2;
}

std::uint64_t QuicCredit::grant(std::uint64_t streams_used, std::uint64_t now, std::uint64_t rtt) {
    if (!grant_due(streams_used)) return 0;
    // Half the credit spent within two round trips: the server would wait for the next grant.
    const bool outpaced = now - last_grant_ < 2 * rtt;
    const std::uint64_t width = outpaced ? std::min(2 * width_, quic_most_streams) : width_;
    const std::uint64_t streams = ended_ - granted_ + (width - width_);
    allowed_ += streams;
    granted_ = ended_;
    width_ = width;
    last_grant_ = now;
    return streams;
}

bool QuicCredit::lasts_a_gathering(std::uint64_t now, std::uint64_t streams_used) {
    const std::uint64_t elapsed = now - window_began_;
    if (elapsed >= gather_time_ns) {
        per_gathering_ = (streams_used - used_then_) * gather_time_ns / elapsed;
        window_began_ = now;
        used_then_ = streams_used;
    }
    const std::uint64_t expected = std::max(per_gathering_, streams_used - used_then_);
    const std::uint64_t left = allowed_ > streams_used ? allowed_ - streams_used : 0;
    return 2 * expected <= left;
}

}  // namespace tickdeck
