/*
 * Holds the terminal in raw, full-screen mode for the life of one object: construction checks both
 * streams and switches the modes, restore() or destruction puts them back through
 * restore_terminal().
 */
#include "tui/session.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "tui/tty.hpp"

namespace tickdeck::tui {

namespace {

void require_terminal(int fd, const char* what) {
    if (isatty(fd) == 0) throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

TerminalSession::TerminalSession() {
    require_terminal(STDIN_FILENO, "Standard input is not a terminal");
    require_terminal(STDOUT_FILENO, "Standard output is not a terminal");
    install_restore_handlers();
    try {
        enable_raw_mode();
        enter_full_screen();
        terminal_.emplace(make_stdout_backend());
    } catch (...) {
        // No destructor runs for an object whose constructor throws, so a half-finished set-up is
        // undone here.
        restore_terminal();
        throw;
    }
}

TerminalSession::~TerminalSession() {
    restore_terminal();
    terminal_->cursor_shown_elsewhere();
}

void TerminalSession::restore() {
    const RestoreOutcome outcome = restore_terminal();
    // Comes before the throw, so a failed restore step does not skip it.
    terminal_->cursor_shown_elsewhere();
    if (outcome.error != 0)
        throw std::system_error(outcome.error, std::generic_category(), outcome.step);
}

}  // namespace tickdeck::tui
