// The one program state, and the holder that shares it between the loop and the feed task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "data/row_store.hpp"
#include "data/rows.hpp"

namespace tickdeck {

struct RowsScratch;  // data/tabs.hpp

class App {
public:
    // A new app holds no rows and shows the first tab from its top, with no search and no
    // connection yet; `max_rows` caps every list it gives.
    explicit App(std::uint64_t most_rows) : max_rows(most_rows) {}

    RowStore rows;               // by symbol
    std::vector<AhRow> ah_rows;  // in received order
    std::string search_query;
    bool search_mode = false;
    std::size_t tab = 0;  // an index into the tab table, whose last entry (8) is after hours
    std::uint64_t scroll_offset = 0;
    std::uint64_t max_rows;
    bool connected = false;

    // The current tab's list into `out`: the rows its filter admits with last above 0 that
    // match the search, stably sorted (ties in store order), capped at max_rows; empty for the
    // after-hours view (tab 8) and past the table. By address into `rows`: valid while the lock
    // is held and the rows unchanged. Ranked in the caller's `scratch` (data/tabs.hpp); `out`
    // and `scratch` keep their storage, so a warm call allocates nothing.
    void get_rows(std::vector<const SymbolRow*>& out, RowsScratch& scratch) const;
    // The length of the current view's list (the after-hours list, uncapped, for tab 8; 0 past
    // it), counted, not built.
    std::uint64_t total_rows() const;
};

// The App behind its one mutex. The loop and the feed task each hold a reference.
struct SharedApp {
    explicit SharedApp(std::uint64_t max_rows, std::function<void()> wake = {})
        : app(max_rows), wake_loop(std::move(wake)) {}
    std::mutex mutex;
    App app;
    // Counts the changes made to `app`; whoever changes it adds one under the same lock hold,
    // so a frame composed at generation g shows the state every later frame at g would show.
    std::uint64_t generation = 0;
    // Set under the lock by a loop that has shown `generation` and sleeps until it changes:
    // the change that finds it set clears it and, once the lock is released, calls wake_loop.
    // So a busy feed costs nothing more than the flag's look, and an idle loop never polls.
    bool loop_asleep = false;
    const std::function<void()> wake_loop;
};
using AppHandle = std::shared_ptr<SharedApp>;

inline AppHandle make_shared_app(std::uint64_t max_rows, std::function<void()> wake_loop = {}) {
    return std::make_shared<SharedApp>(max_rows, std::move(wake_loop));
}

// The one way to change the state: runs `change(App&)` under the lock, counts the change and
// wakes a sleeping loop. A change that returns false tells that it changed nothing: then
// nothing is counted and no one is woken.
template <class Change>
void change_app(SharedApp& shared, Change&& change) {
    bool wake = false;
    {
        std::lock_guard lock(shared.mutex);
        if constexpr (std::is_same_v<std::invoke_result_t<Change&, App&>, bool>) {
            if (!change(shared.app)) return;
        } else {
            change(shared.app);
        }
        ++shared.generation;
        wake = std::exchange(shared.loop_asleep, false);
    }
    if (wake && shared.wake_loop) shared.wake_loop();
}

// Stores the connection flag; storing the value it has already is no change.
inline void set_connected(SharedApp& shared, bool value) {
    change_app(shared, [value](App& app) { return std::exchange(app.connected, value) != value; });
}

}  // namespace tickdeck
