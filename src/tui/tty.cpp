#include "tui/tty.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "tui/input.hpp"

namespace tui {

namespace {

// Everything the restore path reads lives in static storage and is written before the flag
// that says it is valid, so a signal handler never sees a half-made state.
static_assert(std::atomic<bool>::is_always_lock_free, "the restore flags must be usable in signal handlers");
termios g_saved_termios{};
std::atomic<bool> g_raw_mode{false};
std::atomic<bool> g_full_screen{false};
std::atomic<bool> g_handlers_installed{false};
std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void throw_errno(int err, const char* what) { throw std::system_error(err, std::generic_category(), what); }

// write(2) until done or failed; for the signal path, so nothing but write and errno.
void write_quietly(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

void on_terminate() {
    emergency_restore();
    if (g_previous_terminate != nullptr && g_previous_terminate != &on_terminate) g_previous_terminate();
    std::abort();
}

// Faults and aborts: put the terminal back, then let the default action end the process
// (with its core dump) once the handler returns.
void on_fatal_signal(int sig) {
    const int saved = errno;
    emergency_restore();
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
    errno = saved;
}

void on_exit_signal(int sig) {
    emergency_restore();
    _exit(128 + sig);
}

void install(int sig, void (*handler)(int), int flags) {
    struct sigaction sa{};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    if (sigaction(sig, &sa, nullptr) != 0) throw_errno(errno, "Failed to install a signal handler");
}

}  // namespace

void write_stdout(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Standard output was made non-blocking by someone else: wait until it drains.
            pollfd p{STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
        }
        throw_errno(n == 0 ? EIO : errno, "Failed to write to the terminal");
    }
}

void enable_raw_mode() {
    if (g_raw_mode.load()) return;
    termios current{};
    if (tcgetattr(STDIN_FILENO, &current) != 0)
        throw_errno(errno, "Failed to enable raw mode: cannot read the terminal settings of standard input");
    termios raw = current;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_saved_termios = current;
    g_raw_mode.store(true);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        const int err = errno;
        g_raw_mode.store(false);
        throw_errno(err, "Failed to enable raw mode");
    }
}

void disable_raw_mode() {
    if (!g_raw_mode.load()) return;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios) != 0) throw_errno(errno, "Failed to disable raw mode");
    g_raw_mode.store(false);
}

void enter_full_screen() {
    std::fflush(stdout);  // whatever stdio holds goes first
    g_full_screen.store(true);
    write_stdout(ENTER_FULL_SCREEN);
}

void leave_full_screen() {
    write_stdout(LEAVE_FULL_SCREEN);
    g_full_screen.store(false);
}

void emergency_restore() noexcept {
    const int saved = errno;
    const bool raw = g_raw_mode.exchange(false);
    const bool full = g_full_screen.exchange(false);
    if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
    if (full) write_quietly(LEAVE_FULL_SCREEN);
    if (raw || full) write_quietly(SHOW_CURSOR);
    errno = saved;
}

void install_restore_handlers() {
    if (g_handlers_installed.exchange(true)) return;
    g_previous_terminate = std::set_terminate(&on_terminate);

    // A stack overflow leaves no stack for the handler: give it one of its own.
    alignas(16) static char alt_stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    if (sigaltstack(&ss, nullptr) != 0) throw_errno(errno, "Failed to set the signal stack");

    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) install(sig, &on_fatal_signal, SA_ONSTACK);
    for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) install(sig, &on_exit_signal, 0);
}

std::optional<Size> terminal_size() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
    return Size{ws.ws_col, ws.ws_row};
}

struct InputReader::Impl {
    int fd;
    InputDecoder decoder;
    char buf[4096];
};

InputReader::InputReader(int fd) : impl_(std::make_unique<Impl>()) { impl_->fd = fd; }

InputReader::~InputReader() = default;

bool InputReader::poll(std::chrono::milliseconds timeout) {
    using namespace std::chrono;
    auto now = InputClock::now();
    const auto end = now + timeout;
    InputDecoder& decoder = impl_->decoder;
    for (;;) {
        if (decoder.has_event(now)) return true;
        auto until = end;
        if (const auto d = decoder.deadline(); d && *d < until) until = *d;
        const auto wait = until > now ? ceil<milliseconds>(until - now).count() : 0;
        pollfd p{impl_->fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(wait, INT_MAX)));
        now = InputClock::now();
        if (r < 0) {
            if (errno == EINTR) continue;  // the rest of the wait, from the new `now`
            throw_errno(errno, "Failed to wait for input");
        }
        if (r > 0) {
            if (p.revents & POLLNVAL) throw_errno(EBADF, "Failed to wait for input");
            // poll said there is something: this read does not block.
            const ssize_t n = ::read(impl_->fd, impl_->buf, sizeof impl_->buf);
            if (n > 0) {
                decoder.feed(std::string_view(impl_->buf, static_cast<std::size_t>(n)), now);
            } else if (n == 0) {
                throw_errno(EIO, "Failed to read input: the terminal input has ended");
            } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                throw_errno(errno, "Failed to read input");
            }
        }
        // A steady stream of bytes that make no event must not hold the caller past its time.
        if (now >= end) return decoder.has_event(now);
    }
}

Event InputReader::read() {
    for (;;) {
        if (auto e = impl_->decoder.next(InputClock::now())) return std::move(*e);
        poll(std::chrono::milliseconds(1000));
    }
}

}  // namespace tui
