// tickdeck: a live market scanner in the terminal.
//
// Start-up: options, runtime, terminal session (restore handlers, raw mode, full screen,
// terminal object), state, feed task.
// Loop: draw (when the state or the terminal's size changed since the frame on screen), wait
// for input (100 ms after a frame; with nothing to draw, until the state changes or a key or a
// resize comes), hand a key to handle_key under the lock with the page the screen shows.
// Quit: the session's restore (raw mode off, full screen left, cursor shown), runtime shut down.
// On an error the session restores as it is released, before "Error: " is printed.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <variant>

#include "data/app.hpp"
#include "feed/runtime.hpp"
#include "shell/args.hpp"
#include "shell/frame_schedule.hpp"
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

    // A change of the state, a key or a resize wakes the loop's wait.
    tui::InputReader input;
    input.wake_on_resize();
    AppHandle shared = make_shared_app(args.max_rows, input.waker());
    runtime.start_feed(FeedSettings{args.protocol, args.url, args.quic_url, args.api_key}, shared);

    // When to draw, and the storage every frame is drawn in, kept from one frame to the next.
    FrameSchedule schedule;
    FrameScratch scratch;
    for (;;) {
        // A frame is composed only when the state or the size changed since the one on screen.
        const bool due = schedule.due(*shared, terminal.read_size());
        if (due) {
            std::uint64_t generation = 0;
            terminal.draw(
                [&](tui::Buffer& frame) { generation = render_frame(frame, *shared, scratch); });
            schedule.drawn(generation, terminal.size());
        }
        // The keys page by what the screen shows: the size the terminal read for it.
        const auto page_size = page_size_for(terminal.last_read_size());
        if (!input.poll(due ? FrameSchedule::frame_interval : FrameSchedule::idle_limit)) continue;
        const tui::Event event = input.read();
        const auto* key = std::get_if<tui::KeyEvent>(&event);
        if (key == nullptr) continue;  // mouse and focus reports change nothing
        // A key is a change: the next pass redraws at once.
        bool quit = false;
        change_app(*shared, [&](App& app) { quit = handle_key(*key, app, page_size); });
        if (quit) break;
    }

    session.restore();
    runtime.shut_down();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parse_args(argc, argv);
    // Args holds its own copy of the key; other users of the machine need not read it in ps.
    hide_api_key(argc, argv);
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
