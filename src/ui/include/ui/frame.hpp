// One frame: the summary panel above the table panel, drawn from the locked state.
#pragma once

#include "data/app.hpp"
#include "tui/buffer.hpp"
#include "version.hpp"

namespace tickdeck {

// Splits the frame (summary 6 rows, the table panel the rest) before taking the lock,
// then draws both panels under one lock hold.
void draw_frame(tui::Buffer& frame, SharedApp& shared);

}  // namespace tickdeck
