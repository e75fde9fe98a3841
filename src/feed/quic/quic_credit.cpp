#include "quic_credit.hpp"

#include <algorithm>

#include "feed_rhythm.hpp"

namespace tickdeck {

std::uint64_t stream_window_extension(std::uint64_t consumed, std::uint64_t wanted,
                                      std::uint64_t limit) {
    const std::uint64_t needed = consumed + std::max(quic_stream_window, wanted);
    return needed > limit ? needed - limit : 0;
}

std::uint64_t QuicCredit::grant_step() const {
    return std::max(width_ / 8, quic_initial_streams / 2);
}

bool QuicCredit::grant_due(std::uint64_t streams_used) const {
    // The credit allowed is what went back plus the width: what the server holds of it now is
    // the streams it used that have not gone back.
    return ended_ > granted_ && streams_used >= granted_ + grant_step();
}

std::uint64_t QuicCredit::grant(std::uint64_t streams_used, std::uint64_t now, std::uint64_t rtt) {
    if (!grant_due(streams_used)) return 0;
    // At the pace since the last grant the server would spend the whole width within four round
    // trips (half of it within two): it would wait for the grants on their way. The width doubles
    // as often as that pace needs.
    const std::uint64_t spent = streams_used - std::min(streams_used, used_at_grant_);
    std::uint64_t width = width_;
    while (width < quic_most_streams && spent * 4 * rtt > width * (now - last_grant_))
        width = std::min(2 * width, quic_most_streams);
    const std::uint64_t streams = ended_ - granted_ + (width - width_);
    allowed_ += streams;
    granted_ = ended_;
    width_ = width;
    last_grant_ = now;
    used_at_grant_ = streams_used;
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
