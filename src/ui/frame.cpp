#include "ui/frame.hpp"

#include <mutex>

#include "tui/widgets.hpp"
#include "panels.hpp"

namespace tickdeck {
namespace {

// The summary panel on the top rows, the table panel below it.
struct FrameParts {
    tui::Rect summary, table_panel;
};

FrameParts frame_parts(tui::Rect screen) {
    const auto parts =
        tui::split_vertical(screen, {tui::Constraint::fixed(6), tui::Constraint::fill()});
    return {parts[0], parts[1]};
}

// The page when the terminal's size cannot be read.
constexpr std::uint64_t unknown_size_page = 20;

}  // namespace

std::uint64_t render_frame(tui::Buffer& frame, SharedApp& shared, FrameScratch& scratch) {
    // The layout needs no state: split before locking so that the lock covers drawing only.
    const FrameParts parts = frame_parts(frame.area());
    std::lock_guard lock(shared.mutex);
    render_summary(shared.app, frame, parts.summary, scratch);
    render_table(shared.app, frame, parts.table_panel, scratch);
    return shared.generation;
}

std::uint64_t page_size_for(std::optional<tui::Size> size) {
    if (!size) return unknown_size_page;
    return table_data_rows(frame_parts(tui::Rect{0, 0, size->columns, size->rows}).table_panel);
}

}  // namespace tickdeck
