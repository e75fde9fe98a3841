#include "tui/tty.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace tui {
namespace {

using namespace std::chrono_literals;

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A pseudo-terminal whose slave side becomes a child's standard input and output.
class Pty {
public:
    Pty() {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::system_error(errno, std::generic_category(), "openpty");
        tcgetattr(slave_, &initial_);
    }
    ~Pty() {
        close(master_);
        close(slave_);
    }
    // Runs `body` in a child whose fds 0 and 1 are the slave side and 2 is /dev/null;
    // returns the child's wait status.
    int run(const std::function<int()>& body) {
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
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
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

private:
    int master_ = -1, slave_ = -1;
    termios initial_{};
};

std::string joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) s += p;
    return s;
}

const std::string enter_bytes = joined({"\x1b[?1049h", "\x1b[?1000h", "\x1b[?1002h", "\x1b[?1003h", "\x1b[?1015h", "\x1b[?1006h"});
const std::string leave_bytes = joined({"\x1b[?1049l", "\x1b[?1006l", "\x1b[?1015l", "\x1b[?1003l", "\x1b[?1002l", "\x1b[?1000l"});

TEST(Tty, FullScreenSequencesInTheirOrder) {
    EXPECT_EQ(ENTER_FULL_SCREEN, enter_bytes);
    EXPECT_EQ(LEAVE_FULL_SCREEN, leave_bytes);
    Pty pty;
    const int status = pty.run([] {
        enter_full_screen();
        leave_full_screen();
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(testing::PrintToString(pty.output()), testing::PrintToString(enter_bytes + leave_bytes));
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
        disable_raw_mode();
        disable_raw_mode();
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
            return what.starts_with("Failed to enable raw mode") && e.code().value() == ENOTTY ? 0 : 1;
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
        {"uncaught exception", [] {
             try {
                 throw std::runtime_error("boom");
             } catch (...) {
                 std::terminate();
             }
         }, -1, SIGABRT},
        {"emergency restore called twice", [] {
             emergency_restore();
             emergency_restore();
             _exit(0);
         }, 0, 0},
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
        if (e.exit_code >= 0) {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), e.exit_code);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), e.signal);
        }
        EXPECT_EQ(testing::PrintToString(pty.output()),
                  testing::PrintToString(enter_bytes + leave_bytes + std::string("\x1b[?25h")));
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

TEST(Tty, QuitOrderLeavesNothingForTheRestore) {
    Pty pty;
    const int status = pty.run([] {
        install_restore_handlers();
        enable_raw_mode();
        enter_full_screen();
        disable_raw_mode();
        leave_full_screen();
        raise(SIGTERM);
        return 97;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(pty.output(), enter_bytes + leave_bytes);
    EXPECT_TRUE(same_settings(pty.settings(), pty.initial()));
}

// Input through a pipe: the reader only needs a file descriptor.
class PipeInput : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pipe(fds_), 0); }
    void TearDown() override {
        close(fds_[0]);
        if (fds_[1] >= 0) close(fds_[1]);
    }
    void send(std::string_view bytes) { ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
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

}  // namespace
}  // namespace tui
