// The feed simulator as a child process for the client tests, and the test certificates it
// makes. Tests skip themselves when the simulator has not been built.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quic_test_support.hpp"

extern char** environ;

namespace tickdeck::testing {

// The simulator binary: $TICKDECK_SIM, else the one built beside the tests.
inline std::string sim_path() {
    if (const char* env = std::getenv("TICKDECK_SIM"); env && *env) return env;
#ifdef TICKDECK_SIM_PATH
    return TICKDECK_SIM_PATH;
#else
    return "tickdeck-sim";
#endif
}

inline bool sim_available() {
    return ::access(sim_path().c_str(), X_OK) == 0;
}

inline pid_t spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

// Runs `sim -tls-cert-gen dir`: ca.pem, server.pem/server-key.pem (localhost, 127.0.0.1, ::1),
// wrong.pem (another name), expired.pem, each with its -key.pem.
inline void make_certs(const std::filesystem::path& dir) {
    pid_t pid = spawn({sim_path(), "-tls-cert-gen", dir.string()}, nullptr);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("certificate generation failed");
}

// The value of `key` in the simulator's "ready ws=HOST:PORT quic=HOST:PORT" line; empty when
// the key is missing or its listener is off ("-").
inline std::string ready_field(const std::string& line, const std::string& key) {
    const auto at = line.find(" " + key + "=");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 2;
    auto value = line.substr(start, line.find_first_of(" \n", start) - start);
    return value == "-" ? std::string() : value;
}

// The simulator with the given flags, its standard error kept in a file; ready once it has
// printed its "ready ..." line, which gives the addresses it listens on. Throws when it does
// not start. Stopped with SIGTERM when released.
class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> flags) : log_path_(dir_.path() / "sim.log") {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path_.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0600);
        flags.insert(flags.begin(), sim_path());
        try {
            pid_ = spawn(flags, &actions);
        } catch (...) {
            ::posix_spawn_file_actions_destroy(&actions);
            ::close(out[0]);
            ::close(out[1]);
            throw;
        }
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (text.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            auto n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, std::size_t(n));
        }
        ::close(out[0]);
        ws_addr = ready_field(text, "ws");
        quic_addr = ready_field(text, "quic");
        if (text.rfind("ready ", 0) != 0 || (ws_addr.empty() && quic_addr.empty())) {
            stop();
            throw std::runtime_error("the simulator did not start: " + text + log());
        }
        if (!quic_addr.empty()) quic_port = std::stoi(quic_addr.substr(quic_addr.rfind(':') + 1));
    }
    ~SimProcess() { stop(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Standard error so far.
    std::string log() const {
        std::ifstream in(log_path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // How many times `needle` occurs in the log.
    std::size_t count_log(const std::string& needle) const {
        auto text = log();
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }

    // Waits up to `limit` until `needle` occurs `times` times in the log.
    bool wait_log(const std::string& needle, std::chrono::seconds limit = std::chrono::seconds(20),
                  std::size_t times = 1) const {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (count_log(needle) < times) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // "host:port" as the simulator prints them; empty for a listener that is off.
    std::string ws_addr;
    std::string quic_addr;
    int quic_port = 0;

private:
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    TempDir dir_;
    std::filesystem::path log_path_;
    pid_t pid_ = -1;
};

}  // namespace tickdeck::testing
