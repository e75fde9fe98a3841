// Terminal control on standard input and output: raw mode, the full-screen modes,
// input with a time-out, and the restore that every way out of the program runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tui/event.hpp"
#include "tui/terminal.hpp"

namespace tickdeck::tui {

namespace escape {
// The alternate screen, then mouse reporting: any button, drag and motion, in urxvt and SGR form.
inline constexpr std::string_view enter_full_screen =
    "\x1b[?1049h\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
// The main screen back, then mouse reporting off in the reverse order.
inline constexpr std::string_view leave_full_screen =
    "\x1b[?1049l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
}  // namespace escape

// Puts the terminal into raw mode, saving the previous settings exactly. Throws
// std::system_error when standard input is not a terminal or the mode cannot be set.
// Does nothing when raw mode is already on.
void enable_raw_mode();

// Writes escape::enter_full_screen to standard output in one write (which is its flush).
// Throws std::system_error on a failed write.
void enter_full_screen();

// Writes all of `bytes` to standard output with write(2), retrying after interruptions and
// partial writes. Throws std::system_error (EPIPE when nobody reads standard output any more,
// EIO when the terminal has hung up).
void write_stdout(std::string_view bytes);

// What a restore ran into: the errno of the first step that failed and that step, or no error.
struct RestoreOutcome {
    int error = 0;
    const char* step = "";
};

// The one restore of the terminal, for the quit path and every emergency alike: the saved
// terminal settings back, then escape::leave_full_screen, then the cursor shown, each step tried
// even when one before it failed. Only what the program changed is put back, once: when nothing is
// left to restore it writes nothing. Async-signal-safe; the signals with restore handlers are
// blocked while it runs, and a call on another thread while one runs waits until it is done.
RestoreOutcome restore_terminal() noexcept;

// Installs handlers so that every way out restores the terminal: std::set_terminate for
// uncaught exceptions (restore, then the previous handler's report); the signals whose default
// action dumps core (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU,
// SIGXFSZ) restore and re-raise with the default action; every other signal whose default
// action ends the process (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
// SIGVTALRM, SIGPROF, SIGPWR, SIGIO, SIGSTKFLT, the real-time signals, SIGPIPE sent by another
// process) restores and exits with 128 + signal. A SIGPIPE the kernel raises for a write to a
// closed pipe is ignored, so that write fails with EPIPE instead. Every handler runs with all
// of these signals blocked, on the calling thread's own signal stack (see
// prepare_worker_thread). Installing twice changes nothing.
void install_restore_handlers();

// For every thread the program starts, called first on it: gives the thread its own signal
// stack, so a stack overflow there still restores the terminal, and blocks the signals that
// end the program by request (SIGTERM and the like) and SIGWINCH, so they reach the main
// thread, which owns the terminal. Fault signals stay deliverable. Calling it twice on a
// thread changes nothing.
void prepare_worker_thread();

// The terminal size of standard output, or nothing when it cannot be read (a size with a
// zero dimension counts as unreadable).
std::optional<Size> terminal_size();

// Reads and decodes a terminal's input (standard input unless told otherwise).
class InputReader {
public:
    // Throws std::system_error when the means of waking its waits cannot be made.
    explicit InputReader(int fd = 0);
    ~InputReader();
    InputReader(const InputReader&) = delete;
    InputReader& operator=(const InputReader&) = delete;
    // Waits up to `timeout` for an event, waking early to turn a lone ESC into the Esc key;
    // true when one is ready for read(). A wake (the waker, a resize) ends the wait at once,
    // with false when no event came with it. Throws std::system_error on a failed wait or
    // read, or when the input has ended.
    bool poll(std::chrono::milliseconds timeout);
    // What ends the wait under way (or the next one) from any thread. It may outlive the
    // reader; then it does nothing.
    std::function<void()> waker() const;
    // From now on a change of the terminal's size (SIGWINCH) ends the wait too. For the
    // reader of the program's terminal, on the thread that waits.
    void wake_on_resize();
    // The next event, waiting for one when none is ready.
    Event read();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tickdeck::tui
