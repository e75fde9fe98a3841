// tickdeck: a live market scanner in the terminal.
//
// Start-up: options, runtime, terminal session (restore handlers, raw mode, full screen,
// terminal object), state, feed task.
// Loop: draw (when the state or the terminal's size changed since the frame on screen), wait up
// to 100 ms for input, hand a key to handle_key under the lock with the page the screen shows.
// Quit: the session's restore (raw mode off, full screen left, cursor shown), runtime shut down.
// On an error the session restores as it is released, before "Error: " is printed.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <variant>

#include "data/app.hpp"
#include "feed/runtime.hpp"
#include "shell/args.hpp"
#include "shell/keys.hpp"
#include "tui/session.hpp"
#include "tui/terminal.hpp"
#include "tui/tty.hpp"
#include "ui/frame.hpp"

namespace {

using namespace tickdeck;

// The message of an error and of every cause nested in it, on one line.
std::string describe(const std::exception& e) {
    std::string text = e.what();
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
        text += ": " + describe(cause);
    } catch (...) {
        text += ": unknown error";
    }
    return text;
}

int run(const Args& args) {
    Runtime runtime(&tui::prepare_worker_thread);
    tui::TerminalSession session;
    tui::Terminal& terminal = session.terminal();

    AppHandle shared = make_shared_app(args.max_rows);
    runtime.start_feed(FeedSettings{args.protocol, args.url, args.quic_url, args.api_key}, shared);

    tui::InputReader input;
    FrameSchedule schedule;
    for (;;) {
        // A frame is composed only when the state or the size changed since the one on screen.
        if (schedule.due(*shared, terminal.refresh_size())) {
            std::uint64_t generation = 0;
            terminal.draw([&](tui::Buffer& frame) { generation = draw_frame(frame, *shared); });
            schedule.drawn(generation, terminal.size());
        }
        // The keys page by what the screen shows: the size the terminal read for it.
        const auto page_size = page_size_for(terminal.read_size());
        if (!input.poll(std::chrono::milliseconds(100))) continue;
        const tui::Event event = input.read();
        const auto* key = std::get_if<tui::KeyEvent>(&event);
        if (key == nullptr) continue;  // mouse and focus reports change nothing
        std::lock_guard lock(shared->mutex);
        ++shared->generation;  // the next pass redraws at once
        if (handle_key(*key, shared->app, page_size)) break;
    }

    session.restore();
    runtime.shut_down();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parse_args(argc, argv);
    if (const auto* done = std::get_if<ParseExit>(&parsed)) {
        std::fputs(done->out.c_str(), stdout);
        std::fputs(done->err.c_str(), stderr);
        return done->status;
    }
    try {
        return run(std::get<Args>(parsed));
    } catch (const std::exception& e) {
        std::cerr << "Error: " << describe(e) << std::endl;
        return 1;
    }
}
