// Helpers for the feed client tests: running one coroutine to its end, the text of what a call
// throws, a temporary folder.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace tickdeck::testing {

// What a task gave back: its value, or nothing for a task of no value.
template <class T>
using TaskResult = std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;

template <class T>
boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> task, TaskResult<T>& out) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        out.emplace();
    } else {
        out.emplace(co_await std::move(task));
    }
}

// Runs `task` on a fresh io_context until it completes and gives back its result, or throws what
// it threw. Throws std::runtime_error if it has not completed within `limit` (a hang is a failure).
template <class T>
T run_coroutine(boost::asio::awaitable<T> task,
                std::chrono::seconds limit = std::chrono::seconds(120)) {
    boost::asio::io_context io;
    TaskResult<T> out;
    auto done =
        boost::asio::co_spawn(io, store_result(std::move(task), out), boost::asio::use_future);
    io.run_for(limit);
    if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        throw std::runtime_error("the coroutine did not finish in time");
    done.get();
    if constexpr (!std::is_void_v<T>) return std::move(*out);
}

// The text of the exception of type E that `f()` throws; empty when it throws none.
template <class E, class F>
std::string thrown_text(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return {};
}

// A private temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/tickdeck-test-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tickdeck::testing
