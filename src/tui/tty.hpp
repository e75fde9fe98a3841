// Terminal control on standard input and output: raw mode, the full-screen modes,
// input with a time-out, and the restore that every way out of the program runs.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "tui/event.hpp"
#include "tui/terminal.hpp"

namespace tui {

// Puts the terminal into raw mode, saving the previous settings exactly. Throws
// std::system_error when standard input is not a terminal or the mode cannot be set.
void enable_raw_mode();
// Restores the settings saved by enable_raw_mode (nothing when it was not enabled).
void disable_raw_mode();

// Writes ESC[?1049h then the mouse modes 1000, 1002, 1003, 1015, 1006 (set), and flushes.
void enter_full_screen();
// Writes ESC[?1049l then the mouse modes 1006, 1015, 1003, 1002, 1000 (reset), and flushes.
void leave_full_screen();

// Async-signal-safe: restores the saved terminal settings, leaves full screen, disables
// mouse reporting and shows the cursor, with plain write(2) calls; ignores every failure.
// Does nothing when the program has not changed the terminal.
void emergency_restore() noexcept;

// Installs handlers so that every way out restores the terminal: std::set_terminate for
// uncaught exceptions; SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT restore and re-raise with
// the default action; SIGTERM, SIGHUP, SIGINT, SIGQUIT restore and exit with 128 + signal.
void install_restore_handlers();

// The terminal size of standard output, or nothing when it cannot be read.
std::optional<Size> terminal_size();

// Reads and decodes standard input.
class InputReader {
public:
    InputReader();
    ~InputReader();
    // Waits up to `timeout` for an event; true when one is ready for read(). Throws
    // std::system_error on a failed wait or read.
    bool poll(std::chrono::milliseconds timeout);
    // The next event; call after poll returned true.
    Event read();
private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tui
