// Terminal control on standard input and output: raw mode, the full-screen modes,
// input with a time-out, and the restore that every way out of the program runs.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tui/event.hpp"
#include "tui/terminal.hpp"

namespace tui {

// The alternate screen, then mouse reporting: any button, drag and motion, in urxvt and SGR form.
inline constexpr std::string_view ENTER_FULL_SCREEN =
    "\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
// The main screen back, then mouse reporting off in the reverse order.
inline constexpr std::string_view LEAVE_FULL_SCREEN =
    "\x1b[?1049l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l";

// Puts the terminal into raw mode, saving the previous settings exactly. Throws
// std::system_error when standard input is not a terminal or the mode cannot be set.
// Does nothing when raw mode is already on.
void enable_raw_mode();
// Restores the settings saved by enable_raw_mode (nothing when it was not enabled).
// Throws std::system_error when they cannot be set.
void disable_raw_mode();

// Writes ENTER_FULL_SCREEN to standard output in one write (which is its flush).
// Throws std::system_error on a failed write.
void enter_full_screen();
// Writes LEAVE_FULL_SCREEN to standard output in one write (which is its flush).
// Throws std::system_error on a failed write.
void leave_full_screen();

// Writes all of `bytes` to standard output with write(2), retrying after interruptions and
// partial writes. Throws std::system_error.
void write_stdout(std::string_view bytes);

// Async-signal-safe: restores the saved terminal settings, leaves full screen, disables
// mouse reporting and shows the cursor, with plain write(2) calls; ignores every failure.
// Does nothing when the program has not changed the terminal (or it was already restored).
void emergency_restore() noexcept;

// Installs handlers so that every way out restores the terminal: std::set_terminate for
// uncaught exceptions (restore, then the previous handler's report); SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT restore and re-raise with the default action (SIGSEGV on an
// alternate stack, so a stack overflow is caught too); SIGTERM, SIGHUP, SIGINT, SIGQUIT
// restore and exit with 128 + signal. Installing twice changes nothing.
void install_restore_handlers();

// The terminal size of standard output, or nothing when it cannot be read (a size with a
// zero dimension counts as unreadable).
std::optional<Size> terminal_size();

// Reads and decodes a terminal's input (standard input unless told otherwise).
class InputReader {
public:
    explicit InputReader(int fd = 0);
    ~InputReader();
    InputReader(const InputReader&) = delete;
    InputReader& operator=(const InputReader&) = delete;
    // Waits up to `timeout` for an event, waking early to turn a lone ESC into the Esc key;
    // true when one is ready for read(). Throws std::system_error on a failed wait or read,
    // or when the input has ended.
    bool poll(std::chrono::milliseconds timeout);
    // The next event, waiting for one when none is ready.
    Event read();
private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tui
