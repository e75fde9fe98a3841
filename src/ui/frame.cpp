#include "ui/frame.hpp"

#include <mutex>

#include "tui/widgets.hpp"
#include "panels.hpp"

namespace tickdeck {

void draw_frame(tui::Buffer& frame, SharedApp& shared) {
    // The layout needs no state: split before locking so that the lock covers drawing only.
    const auto parts = tui::split_vertical(frame.area(), {tui::Constraint::fixed(6), tui::Constraint::fill()});
    std::lock_guard lock(shared.mutex);
    render_summary(shared.app, frame, parts[0]);
    render_table(shared.app, frame, parts[1]);
}

}  // namespace tickdeck
