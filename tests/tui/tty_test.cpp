#include "tui/tty.hpp"
#include "tui/session.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tickdeck::tui {
namespace {

using namespace std::chrono_literals;

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A pseudo-terminal whose slave side becomes a child's standard input and output.
class Pty {
public:
    Pty() {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            throw std::system_error(errno, std::generic_category(), "openpty");
        tcgetattr(slave_, &initial_);
    }
    ~Pty() {
        close(master_);
        close(slave_);
    }
    // Runs `body` in a child whose fds 0 and 1 are the slave side and 2 is /dev/null;
    // returns the child's wait status.
    int run(const std::function<int()>& body) { return wait(start(body)); }
    // The same, without waiting: the child's pid.
    pid_t start(const std::function<int()>& body) {
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(slave_, STDIN_FILENO);
            dup2(slave_, STDOUT_FILENO);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            int code = 99;
            try {
                code = body();
            } catch (...) {
                code = 98;
            }
            _exit(code);
        }
        return pid;
    }
    static int wait(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
    // What the child wrote, read until it holds `needle` (or nothing came for 5 s).
    std::string read_until(std::string_view needle) const {
        std::string out;
        char buf[512];
        pollfd p{master_, POLLIN, 0};
        while (out.find(needle) == std::string::npos && ::poll(&p, 1, 5000) > 0 &&
               (p.revents & POLLIN)) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    // Everything the child wrote to the terminal.
    std::string output() const {
        std::string out;
        char buf[512];
        pollfd p{master_, POLLIN, 0};
        while (::poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    termios settings() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }
    const termios& initial() const { return initial_; }
    int master() const { return master_; }
    int slave() const { return slave_; }

private:
    int master_ = -1, slave_ = -1;
    termios initial_{};
};

// What /proc tells of a process or a thread (`task`: "/proc/PID" or "/proc/self/task/TID"), for
// ordering a test's steps by where the code under test has got to.

// The system call the task is blocked in, by number; -1 while it runs, or once it is gone.
long blocked_in(const std::string& task) {
    std::ifstream file(task + "/syscall");
    std::string first;
    if (!(file >> first) || first == "running") return -1;
    try {
        return std::stol(first);
    } catch (const std::exception&) {
        return -1;
    }
}

// Whether the task's signal mask line `field` ("SigBlk", "SigPnd", "ShdPnd") holds `sig`.
bool in_signal_set(const std::string& task, std::string_view field, int sig) {
    std::ifstream file(task + "/status");
    std::string line;
    while (std::getline(file, line)) {
        if (!line.starts_with(field) || line.size() <= field.size() || line[field.size()] != ':')
            continue;
        const unsigned long long mask = std::stoull(line.substr(field.size() + 1), nullptr, 16);
        return (mask >> (sig - 1)) & 1;
    }
    return false;
}

// Polls `reached` until it holds, for at most 10 s; whether it did.
bool eventually(const std::function<bool()>& reached) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!reached()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) s += p;
    return s;
}

const std::string enter_bytes = joined(
    {"\x1b[?1049h", "\x1b[?1000h", "\x1b[?1002h", "\x1b[?1003h", "\x1b[?1015h", "\x1b[?1006h"});
const std::string leave_bytes = joined(
    {"\x1b[?1049l", "\x1b[?1006l", "\x1b[?1015l", "\x1b[?1003l", "\x1b[?1002l", "\x1b[?1000l"});

const std::string show_cursor_bytes = "\x1b[?25h";
// Everything a run that entered full screen and was restored writes, when it drew nothing.
const std::string restored_bytes = enter_bytes + leave_bytes + show_cursor_bytes;

TEST(Tty, FullScreenSequencesInTheirOrder) {
    EXPECT_EQ(escape::enter_full_screen, enter_bytes);
    EXPECT_EQ(escape::leave_full_screen, leave_bytes);
    Pty pty;
    const int status = pty.run([] {
        enter_full_screen();
        return restore_terminal().error;
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(testing::PrintToString(pty.output()), testing::PrintToString(restored_bytes));
}

TEST(Tty, RawModeIsSetAndRestoredExactly) {
    Pty pty;
    const int status = pty.run([] {
        enable_raw_mode();
        enable_raw_mode();  // a second call keeps the first saved settings
        termios raw{};
        tcgetattr(STDIN_FILENO, &raw);
        if (raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) return 1;
        if (raw.c_iflag & (IXON | ICRNL | BRKINT | ISTRIP)) return 2;
        if (raw.c_oflag & OPOST) return 3;
        if ((raw.c_cflag & CSIZE) != CS8 || raw.c_cc[VMIN] != 1 || raw.c_cc[VTIME] != 0) return 4;
        if (restore_terminal().error != 0) return 5;
        if (restore_terminal().error != 0) return 6;
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(same_settings(pty.settings(), pty.initial()));
}

TEST(Tty, RawModeWithoutATerminalIsAClearError) {
    Pty pty;
    const int status = pty.run([] {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        try {
            enable_raw_mode();
        } catch (const std::system_error& e) {
            const std::string what = e.what();
            return what.starts_with("Failed to enable raw mode") && e.code().value() == ENOTTY ? 0
                                                                                               : 1;
        }
        return 2;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Tty, SizeComesFromTheTerminal) {
    Pty pty;
    winsize ws{};
    ws.ws_col = 132;
    ws.ws_row = 43;
    ASSERT_EQ(ioctl(pty.master(), TIOCSWINSZ, &ws), 0);
    int status = pty.run([] { return terminal_size() == Size{132, 43} ? 0 : 1; });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ws.ws_col = 0;
    ws.ws_row = 0;
    ASSERT_EQ(ioctl(pty.master(), TIOCSWINSZ, &ws), 0);
    status = pty.run([] { return terminal_size().has_value() ? 1 : 0; });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

volatile bool g_never = false;

// Recurses until the stack runs out; the volatile frame keeps every call's stack in use.
[[gnu::noinline]] int overflow_the_stack(int depth = 0) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (g_never) return frame[0];
    return overflow_the_stack(depth + 1) + frame[0];
}

// How a child that changed the terminal ends, and what its wait status must say.
struct Ending {
    const char* name;
    void (*end)();
    int exit_code;  // -1: killed by `signal`
    int signal;
};

TEST(Tty, EveryWayOutRestoresTheTerminal) {
    const std::vector<Ending> endings = {
        {"SIGTERM", [] { raise(SIGTERM); }, 128 + SIGTERM, 0},
        {"SIGHUP", [] { raise(SIGHUP); }, 128 + SIGHUP, 0},
        {"SIGINT", [] { raise(SIGINT); }, 128 + SIGINT, 0},
        {"SIGSEGV", [] { raise(SIGSEGV); }, -1, SIGSEGV},
        {"SIGFPE", [] { raise(SIGFPE); }, -1, SIGFPE},
        {"abort", [] { std::abort(); }, -1, SIGABRT},
        {"uncaught exception",
         [] {
             try {
                 throw std::runtime_error("boom");
             } catch (...) {
                 std::terminate();
             }
         },
         -1, SIGABRT},
        {"restore called twice",
         [] {
             restore_terminal();
             restore_terminal();
             _exit(0);
         },
         0, 0},
        // Every other signal whose default action ends the process.
        {"SIGQUIT", [] { raise(SIGQUIT); }, 128 + SIGQUIT, 0},
        {"SIGUSR1", [] { raise(SIGUSR1); }, 128 + SIGUSR1, 0},
        {"SIGUSR2", [] { raise(SIGUSR2); }, 128 + SIGUSR2, 0},
        {"SIGALRM", [] { raise(SIGALRM); }, 128 + SIGALRM, 0},
        {"SIGPIPE", [] { raise(SIGPIPE); }, 128 + SIGPIPE, 0},
        {"SIGVTALRM", [] { raise(SIGVTALRM); }, 128 + SIGVTALRM, 0},
        {"SIGPROF", [] { raise(SIGPROF); }, 128 + SIGPROF, 0},
        {"SIGPWR", [] { raise(SIGPWR); }, 128 + SIGPWR, 0},
        {"SIGIO", [] { raise(SIGIO); }, 128 + SIGIO, 0},
        {"SIGSTKFLT", [] { raise(SIGSTKFLT); }, 128 + SIGSTKFLT, 0},
        {"SIGRTMIN", [] { raise(SIGRTMIN); }, -2, 0},
        {"SIGRTMAX", [] { raise(SIGRTMAX); }, -3, 0},
        {"SIGXCPU", [] { raise(SIGXCPU); }, -1, SIGXCPU},
        {"SIGXFSZ", [] { raise(SIGXFSZ); }, -1, SIGXFSZ},
        {"SIGSYS", [] { raise(SIGSYS); }, -1, SIGSYS},
        {"SIGTRAP", [] { raise(SIGTRAP); }, -1, SIGTRAP},
        {"SIGBUS", [] { raise(SIGBUS); }, -1, SIGBUS},
        {"SIGILL", [] { raise(SIGILL); }, -1, SIGILL},
        {"stack overflow", [] { overflow_the_stack(); }, -1, SIGSEGV},
        {"stack overflow on a worker thread",
         [] {
             std::thread([] {
                 prepare_worker_thread();
                 overflow_the_stack();
             }).join();
         },
         -1, SIGSEGV},
    };
    for (const auto& e : endings) {
        SCOPED_TRACE(e.name);
        Pty pty;
        const int status = pty.run([&e] {
            install_restore_handlers();
            install_restore_handlers();
            enable_raw_mode();
            enter_full_screen();
            e.end();
            return 97;
        });
        if (e.exit_code == -2 || e.exit_code == -3) {  // SIGRTMIN and SIGRTMAX are not constants
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 128 + (e.exit_code == -2 ? SIGRTMIN : SIGRTMAX));
        } else if (e.exit_code >= 0) {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), e.exit_code);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), e.signal);
        }
        EXPECT_EQ(testing::PrintToString(pty.output()), testing::PrintToString(restored_bytes));
        EXPECT_TRUE(same_settings(pty.settings(), pty.initial()));
    }
}

TEST(Tty, RestoreDoesNothingWhenNothingChanged) {
    Pty pty;
    const int status = pty.run([] {
        install_restore_handlers();
        raise(SIGTERM);
        return 97;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(pty.output(), "");
}

// The quit path's restore is the whole restore, cursor included: a signal after it finds
// nothing left to do, and none can land between its steps.
TEST(Tty, QuitRestoreLeavesNothingForTheSignalPath) {
    Pty pty;
    const int status = pty.run([] {
        install_restore_handlers();
        enable_raw_mode();
        enter_full_screen();
        if (restore_terminal().error != 0) return 1;
        raise(SIGTERM);
        return 97;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(testing::PrintToString(pty.output()), testing::PrintToString(restored_bytes));
    EXPECT_TRUE(same_settings(pty.settings(), pty.initial()));
}

// A child that changed the terminal and then waits for signals, with threads besides the
// main one that a signal sent to the process may land on. It writes the full-screen bytes
// last, so the parent knows it is ready once it has read them.
int wait_for_signals_in_full_screen() {
    install_restore_handlers();
    enable_raw_mode();
    for (int i = 0; i < 8; ++i) {
        std::thread([] {
            for (;;) pause();
        }).detach();
    }
    enter_full_screen();
    for (;;) pause();
}

TEST(Tty, TwoExitSignalsAtOnceRestoreEveryTime) {
    // Without a restore that the losing handler waits for, about one round in ten fails.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Pty pty;
        const pid_t pid = pty.start(wait_for_signals_in_full_screen);
        std::string out = pty.read_until(enter_bytes);
        ASSERT_EQ(out, enter_bytes);
        kill(pid, SIGTERM);
        kill(pid, SIGINT);
        const int status = Pty::wait(pid);
        out += pty.read_until(show_cursor_bytes);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_TRUE(WEXITSTATUS(status) == 128 + SIGTERM || WEXITSTATUS(status) == 128 + SIGINT)
            << status;
        ASSERT_EQ(testing::PrintToString(out), testing::PrintToString(restored_bytes));
        ASSERT_TRUE(same_settings(pty.settings(), pty.initial()));
    }
}

TEST(Tty, SignalsFromAnotherProcessRestore) {
    for (const int sig : {SIGTERM, SIGPIPE, SIGUSR1, SIGHUP}) {
        SCOPED_TRACE(sig);
        Pty pty;
        const pid_t pid = pty.start(wait_for_signals_in_full_screen);
        ASSERT_EQ(pty.read_until(enter_bytes), enter_bytes);
        kill(pid, sig);
        const int status = Pty::wait(pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_EQ(testing::PrintToString(pty.output()),
                  testing::PrintToString(leave_bytes + show_cursor_bytes));
        EXPECT_TRUE(same_settings(pty.settings(), pty.initial()));
    }
}

// A signal that arrives while the restore is writing waits until the restore is out.
TEST(Tty, ASignalDuringTheRestoreWaitsForIt) {
    Pty pty;
    const pid_t pid = pty.start([] {
        install_restore_handlers();
        enable_raw_mode();
        enter_full_screen();
        char c = 0;
        if (read(STDIN_FILENO, &c, 1) != 1) return 1;
        restore_terminal();
        return 0;
    });
    ASSERT_EQ(pty.read_until(enter_bytes), enter_bytes);
    ASSERT_EQ(tcflow(pty.slave(), TCOOFF), 0);  // the restore's writes block until TCOON
    ASSERT_EQ(write(pty.master(), "x", 1), 1);
    // The child is inside the restore (its signals blocked) and waits in its write.
    const std::string child = "/proc/" + std::to_string(pid);
    ASSERT_TRUE(eventually(
        [&] { return in_signal_set(child, "SigBlk", SIGTERM) && blocked_in(child) == SYS_write; }));
    kill(pid, SIGTERM);
    // The signal came during the restore: it waits, pending, for the restore to let it in.
    ASSERT_TRUE(in_signal_set(child, "ShdPnd", SIGTERM));
    ASSERT_EQ(blocked_in(child), SYS_write);
    ASSERT_EQ(tcflow(pty.slave(), TCOON), 0);
    const int status = Pty::wait(pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(testing::PrintToString(pty.output()),
              testing::PrintToString(leave_bytes + show_cursor_bytes));
    EXPECT_TRUE(same_settings(pty.settings(), pty.initial()));
}

TEST(Tty, AWriteToAPipeNobodyReadsFailsWithEpipe) {
    Pty pty;
    const int status = pty.run([] {
        install_restore_handlers();
        int fds[2];
        if (pipe(fds) != 0) return 1;
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        try {
            write_stdout("frame");
        } catch (const std::system_error& e) {
            return e.code().value() == EPIPE ? 0 : 2;
        }
        return 3;
    });
    ASSERT_TRUE(WIFEXITED(status))
        << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Tty, AWorkerThreadLeavesRequestedExitsToTheMainThread) {
    std::thread([] {
        prepare_worker_thread();
        prepare_worker_thread();
        sigset_t blocked;
        pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
        for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGPIPE, SIGALRM})
            EXPECT_EQ(sigismember(&blocked, sig), 1) << sig;
        EXPECT_EQ(sigismember(&blocked, SIGRTMIN), 1);
        for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
            EXPECT_EQ(sigismember(&blocked, sig), 0) << sig;
        stack_t ss{};
        ASSERT_EQ(sigaltstack(nullptr, &ss), 0);
        EXPECT_EQ(ss.ss_flags & SS_DISABLE, 0);
        EXPECT_GE(ss.ss_size, 64u * 1024);
    }).join();
}

std::size_t count(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

void draw_a_frame(TerminalSession& session) {
    session.terminal().draw([](Buffer& frame) { frame.set_string(0, 0, "tickdeck", Style{}); });
}

// What a session wrote, checked: full screen entered first, a frame with the cursor hidden,
// then the restore at the very end, with the cursor shown exactly once.
void expect_one_session(const std::string& out) {
    EXPECT_EQ(out.rfind(enter_bytes + "\x1b[?25l", 0), 0u) << testing::PrintToString(out);
    EXPECT_NE(out.find("tickdeck"), std::string::npos) << testing::PrintToString(out);
    const std::string tail = leave_bytes + show_cursor_bytes;
    EXPECT_TRUE(out.size() > tail.size() && out.ends_with(tail)) << testing::PrintToString(out);
    EXPECT_EQ(count(out, show_cursor_bytes), 1u) << testing::PrintToString(out);
    EXPECT_EQ(count(out, leave_bytes), 1u) << testing::PrintToString(out);
}

class Session : public testing::Test {
protected:
    void SetUp() override {
        winsize ws{};
        ws.ws_col = 20;
        ws.ws_row = 4;
        ASSERT_EQ(ioctl(pty_.master(), TIOCSWINSZ, &ws), 0);
    }
    Pty pty_;
};

TEST_F(Session, EntersRawModeThenFullScreenAndQuitRestoresOnce) {
    const int status = pty_.run([] {
        {
            TerminalSession session;
            termios t{};
            tcgetattr(STDIN_FILENO, &t);
            if (t.c_lflag & (ICANON | ECHO)) return 1;
            draw_a_frame(session);
            session.restore();
            // Released after the restore: nothing more is written.
        }
        raise(SIGTERM);  // and the signal path finds nothing left to do
        return 97;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    expect_one_session(pty_.output());
    EXPECT_TRUE(same_settings(pty_.settings(), pty_.initial()));
}

TEST_F(Session, ReleasingItOnAnErrorRestores) {
    const int status = pty_.run([] {
        try {
            TerminalSession session;
            draw_a_frame(session);
            throw std::runtime_error("the loop failed");
        } catch (const std::runtime_error&) {
        }
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expect_one_session(pty_.output());
    EXPECT_TRUE(same_settings(pty_.settings(), pty_.initial()));
}

TEST_F(Session, ASignalDuringTheRunRestoresLikeTheQuit) {
    const int status = pty_.run([] {
        TerminalSession session;
        draw_a_frame(session);
        raise(SIGHUP);
        return 97;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGHUP);
    expect_one_session(pty_.output());
    EXPECT_TRUE(same_settings(pty_.settings(), pty_.initial()));
}

TEST_F(Session, NeedsTerminalsOnStandardInputAndOutput) {
    struct Case {
        const char* expected;
        int fd;
    };
    for (const Case c : {Case{"Standard input is not a terminal", STDIN_FILENO},
                         Case{"Standard output is not a terminal", STDOUT_FILENO}}) {
        SCOPED_TRACE(c.expected);
        const int status = pty_.run([&c] {
            int fds[2];
            if (pipe(fds) != 0) return 1;
            dup2(c.fd == STDIN_FILENO ? fds[0] : fds[1], c.fd);
            try {
                TerminalSession session;
            } catch (const std::system_error& e) {
                return std::string_view(e.what()).starts_with(c.expected) ? 0 : 2;
            }
            return 3;
        });
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(testing::PrintToString(pty_.output()), testing::PrintToString(std::string()));
        EXPECT_TRUE(same_settings(pty_.settings(), pty_.initial()));
    }
}

// Input through a pipe: the reader only needs a file descriptor.
class PipeInput : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pipe(fds_), 0); }
    void TearDown() override {
        close(fds_[0]);
        if (fds_[1] >= 0) close(fds_[1]);
    }
    void send(std::string_view bytes) {
        ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void close_writer() {
        close(fds_[1]);
        fds_[1] = -1;
    }
    int fds_[2] = {-1, -1};
};

TEST_F(PipeInput, ReadsKeysAsTheyArrive) {
    InputReader reader(fds_[0]);
    EXPECT_FALSE(reader.poll(0ms));
    EXPECT_FALSE(reader.poll(10ms));
    send("\x1b[Aq");
    ASSERT_TRUE(reader.poll(5s));
    EXPECT_EQ(reader.read(), Event{key(KeyCode::Up)});
    ASSERT_TRUE(reader.poll(0ms));
    EXPECT_EQ(reader.read(), Event{char_key(U'q')});
    EXPECT_FALSE(reader.poll(0ms));
}

TEST_F(PipeInput, ALoneEscWakesThePollAsTheEscKey) {
    InputReader reader(fds_[0]);
    send("\x1b");
    ASSERT_TRUE(reader.poll(10s));  // returns once the Esc wait is over, long before 10 s
    EXPECT_EQ(reader.read(), Event{key(KeyCode::Esc)});
}

TEST_F(PipeInput, EndOfInputIsAnError) {
    InputReader reader(fds_[0]);
    close_writer();
    EXPECT_THROW(reader.poll(5s), std::system_error);
}

TEST_F(PipeInput, GarbageDoesNotHoldThePollPastItsTime) {
    InputReader reader(fds_[0]);
    send(std::string(3000, '\xff'));
    EXPECT_FALSE(reader.poll(0ms));
    send("z");
    ASSERT_TRUE(reader.poll(5s));
    EXPECT_EQ(reader.read(), Event{char_key(U'z')});
}

// A wake ends the wait at once, from another thread or from a resize, with no event; a wake
// given before the wait is not lost, and one given with a key pending leaves the key readable.
TEST_F(PipeInput, AWakeEndsTheWait) {
    using Clock = std::chrono::steady_clock;
    InputReader reader(fds_[0]);
    const std::function<void()> wake = reader.waker();
    struct Case {
        const char* what;
        std::function<void()> before, during;
    };
    const std::vector<Case> cases = {
        {"from another thread", [] {}, wake},
        {"before the wait, twice",
         [&] {
             wake();
             wake();
         },
         nullptr},
        {"a resize", [&] { reader.wake_on_resize(); }, [] { ASSERT_EQ(raise(SIGWINCH), 0); }},
    };
    // The thread that waits, as /proc names it.
    const std::string waiter = "/proc/self/task/" + std::to_string(gettid());
    const auto waiting = [&waiter] {
        const long call = blocked_in(waiter);
#ifdef SYS_poll
        if (call == SYS_poll) return true;
#endif
        return call == SYS_ppoll;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        std::thread other([&] {
            if (!c.during) return;
            // Woken only once the wait has begun. Woken all the same if it never seems to,
            // so that the test fails instead of waiting out the time-out.
            EXPECT_TRUE(eventually(waiting)) << "the wait never began";
            c.during();
        });
        const auto start = Clock::now();
        EXPECT_FALSE(reader.poll(600s));
        EXPECT_LT(Clock::now() - start, 60s) << "the wait ran to its time-out";
        other.join();
        // Taken: the next wait waits.
        EXPECT_FALSE(reader.poll(0ms));
    }
    send("q");
    wake();
    ASSERT_TRUE(reader.poll(600s));
    EXPECT_EQ(reader.read(), Event{char_key(U'q')});
}

TEST_F(PipeInput, AWakerMayOutliveItsReader) {
    auto reader = std::make_unique<InputReader>(fds_[0]);
    const std::function<void()> wake = reader->waker();
    reader.reset();
    wake();  // nothing to wake: no fault (the sanitizer builds would see one)
    InputReader next(fds_[0]);
    next.wake_on_resize();
    ASSERT_EQ(raise(SIGWINCH), 0);
    EXPECT_FALSE(next.poll(600s));
}

}  // namespace
}  // namespace tickdeck::tui
