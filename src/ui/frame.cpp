#include "ui/frame.hpp"

#include <mutex>

#include "tui/widgets.hpp"
#include "ui/panels.hpp"

namespace tickdeck {

std::uint64_t draw_frame(tui::Buffer& frame, SharedApp& shared) {
    // The layout needs no state: split before locking so that the lock covers drawing only.
    const auto parts = tui::split_vertical(frame.area(), {tui::Constraint::fixed(6), tui::Constraint::fill()});
    std::lock_guard lock(shared.mutex);
    render_summary(shared.app, frame, parts[0]);
    render_table(shared.app, frame, parts[1]);
    return shared.generation;
}

bool FrameSchedule::due(SharedApp& shared, tui::Size size) const {
    if (!generation_ || size != size_) return true;
    std::lock_guard lock(shared.mutex);
    return shared.generation != *generation_;
}

}  // namespace tickdeck
