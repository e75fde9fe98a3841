/*
 * Compares the state with the last drawn frame and sets the sleep flag under one lock, so no
 * locked change falls between.
 */
#include "shell/frame_schedule.hpp"

#include <mutex>

namespace tickdeck {

bool FrameSchedule::due(SharedApp& shared, tui::Size size) const {
    std::lock_guard lock(shared.mutex);
    const bool due = !generation_ || size != size_ || shared.generation != *generation_;
    shared.loop_asleep = !due;
    return due;
}

}  // namespace tickdeck
