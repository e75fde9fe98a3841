#include "tui/tty.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <system_error>

#include "input.hpp"
#include "wakeup.hpp"

namespace tickdeck::tui {

namespace {

// Everything the restore path reads lives in static storage and is written before the flag
// that says it is valid, so a signal handler never sees a half-made state.
static_assert(std::atomic<bool>::is_always_lock_free,
              "the restore flags must be usable in signal handlers");
termios g_saved_termios{};
std::atomic<bool> g_raw_mode{false};
std::atomic<bool> g_full_screen{false};
// Held by the one restore under way; a second caller waits for it to be released.
std::atomic<bool> g_restoring{false};
std::atomic<bool> g_handlers_installed{false};
sigset_t g_handled_signals;  // written before the first handler is installed
std::terminate_handler g_previous_terminate = nullptr;

[[noreturn]] void throw_errno(int err, const char* what) {
    throw std::system_error(err, std::generic_category(), what);
}

// Signals whose default action ends the process with a core dump: restored, then re-raised.
constexpr int core_signals[] = {SIGSEGV, SIGBUS, SIGFPE,  SIGILL, SIGABRT,
                                SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ};
// Signals whose default action ends the process without one (and SIGQUIT, which a user sends
// to quit): restored, then exit with 128 + signal. SIGPIPE has a handler of its own.
constexpr int exit_signals[] = {SIGTERM, SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,
                                SIGALRM, SIGVTALRM, SIGPROF, SIGPWR,  SIGIO,   SIGSTKFLT};

// The signals that end the program by request: the exit signals, SIGPIPE and the real-time ones.
sigset_t requested_exit_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : exit_signals) sigaddset(&set, sig);
    sigaddset(&set, SIGPIPE);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
    return set;
}

// What the program's own threads leave to the main thread: the signals that end the program by
// request, and the resize that wakes the loop's wait.
sigset_t main_thread_signals() {
    sigset_t set = requested_exit_signals();
    sigaddset(&set, SIGWINCH);
    return set;
}

// write(2) until done or failed; for the signal path, so nothing but write and errno.
// Returns 0 or the errno of the failure.
int write_quietly(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n == 0 ? EIO : errno;
        }
    }
    return 0;
}

void on_terminate() {
    restore_terminal();
    if (g_previous_terminate != nullptr && g_previous_terminate != &on_terminate)
        g_previous_terminate();
    std::abort();
}

// Faults and aborts: put the terminal back, then let the default action end the process
// (with its core dump) once the handler returns.
void on_core_signal(int sig) {
    const int saved = errno;
    restore_terminal();
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
    errno = saved;
}

void on_exit_signal(int sig) {
    restore_terminal();
    _exit(128 + sig);
}

// The kernel reports a write to a pipe or socket nobody reads as SIGPIPE sent by the writing
// process itself; that write then fails with EPIPE, which is reported like any failed write.
// Sent by anyone else, SIGPIPE ends the program like the other exit signals.
void on_broken_pipe(int sig, siginfo_t* info, void*) {
    if (info != nullptr && info->si_code == SI_USER && info->si_pid == getpid()) return;
    on_exit_signal(sig);
}

void install(int sig, void (*handler)(int)) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sa.sa_mask = g_handled_signals;
    sa.sa_flags = SA_ONSTACK;
    if (sigaction(sig, &sa, nullptr) != 0) throw_errno(errno, "Failed to install a signal handler");
}

// A stack overflow leaves no stack for the handler: each thread gets one of its own, given
// back when the thread ends.
struct SignalStack {
    std::unique_ptr<char[]> memory;
    SignalStack() = default;
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;
    ~SignalStack() {
        if (!memory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    }
};
thread_local SignalStack t_signal_stack;

void install_signal_stack() {
    if (t_signal_stack.memory) return;
    constexpr std::size_t size = 64 * 1024;
    auto memory = std::make_unique<char[]>(size);
    stack_t ss{};
    ss.ss_sp = memory.get();
    ss.ss_size = size;
    if (sigaltstack(&ss, nullptr) != 0) throw_errno(errno, "Failed to set the signal stack");
    t_signal_stack.memory = std::move(memory);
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
    if (tcgetattr(STDIN_FILENO, &current) != 0) {
        throw_errno(
            errno,
            "Failed to enable raw mode: cannot read the terminal settings of standard input");
    }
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

void enter_full_screen() {
    std::fflush(stdout);  // whatever stdio holds goes first
    g_full_screen.store(true);
    write_stdout(escape::enter_full_screen);
}

RestoreOutcome restore_terminal() noexcept {
    const int saved_errno = errno;
    // No handler may interrupt the restore on this thread: it would wait for itself.
    sigset_t previous_mask;
    pthread_sigmask(SIG_BLOCK, &g_handled_signals, &previous_mask);
    RestoreOutcome outcome;
    while (g_restoring.exchange(true)) {
        // Another thread is restoring: the process must not end before its bytes are out.
        const timespec pause{0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
    const bool raw = g_raw_mode.load();
    const bool full = g_full_screen.load();
    if (raw && tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios) != 0)
        outcome = {errno, "Failed to disable raw mode"};
    int err = full ? write_quietly(escape::leave_full_screen) : 0;
    // A write that failed makes the next one pointless: the terminal is gone.
    if (err == 0 && (raw || full)) err = write_quietly(escape::show_cursor);
    if (err != 0 && outcome.error == 0) outcome = {err, "Failed to write to the terminal"};
    g_raw_mode.store(false);
    g_full_screen.store(false);
    g_restoring.store(false);
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    errno = saved_errno;
    return outcome;
}

void install_restore_handlers() {
    if (g_handlers_installed.exchange(true)) return;
    g_previous_terminate = std::set_terminate(&on_terminate);
    install_signal_stack();

    g_handled_signals = requested_exit_signals();
    for (const int sig : core_signals) sigaddset(&g_handled_signals, sig);
    for (const int sig : core_signals) install(sig, &on_core_signal);
    for (const int sig : exit_signals) install(sig, &on_exit_signal);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install(sig, &on_exit_signal);
    struct sigaction pipe = {};
    pipe.sa_sigaction = &on_broken_pipe;
    pipe.sa_mask = g_handled_signals;
    pipe.sa_flags = SA_SIGINFO | SA_ONSTACK;
    if (sigaction(SIGPIPE, &pipe, nullptr) != 0)
        throw_errno(errno, "Failed to install a signal handler");
}

void prepare_worker_thread() {
    install_signal_stack();
    const sigset_t left_to_main = main_thread_signals();
    if (const int err = pthread_sigmask(SIG_BLOCK, &left_to_main, nullptr); err != 0)
        throw_errno(err, "Failed to block signals on a worker thread");
}

std::optional<Size> terminal_size() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
        return std::nullopt;
    return Size{ws.ws_col, ws.ws_row};
}

struct InputReader::Impl {
    int fd;
    // Shared with the wakers handed out, which may outlive the reader.
    std::shared_ptr<Wakeup> wakeup = std::make_shared<Wakeup>();
    InputDecoder decoder;
    char buf[4096];
};

InputReader::InputReader(int fd) : impl_(std::make_unique<Impl>()) {
    impl_->fd = fd;
}

std::function<void()> InputReader::waker() const {
    return [wakeup = impl_->wakeup] { wakeup->wake(); };
}

void InputReader::wake_on_resize() {
    impl_->wakeup->wake_on_resize();
}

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
        pollfd p[2] = {{impl_->fd, POLLIN, 0}, {impl_->wakeup->fd(), POLLIN, 0}};
        const int r = ::poll(p, 2, static_cast<int>(std::min<long long>(wait, INT_MAX)));
        now = InputClock::now();
        if (r < 0) {
            if (errno == EINTR) continue;  // the rest of the wait, from the new `now`
            throw_errno(errno, "Failed to wait for input");
        }
        const bool woken = (p[1].revents & POLLIN) != 0;
        if (woken) impl_->wakeup->take();
        if (p[0].revents != 0) {
            if (p[0].revents & POLLNVAL) throw_errno(EBADF, "Failed to wait for input");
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
        if (woken || now >= end) return decoder.has_event(now);
    }
}

Event InputReader::read() {
    for (;;) {
        if (auto e = impl_->decoder.next(InputClock::now())) return *e;
        poll(std::chrono::milliseconds(1000));
    }
}

}  // namespace tickdeck::tui
