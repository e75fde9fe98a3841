// The one program state, and the holder that shares it between the loop and the feed task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data/row_store.hpp"
#include "data/rows.hpp"

namespace tickdeck {

class App {
public:
    // App::new: empty collections, tab 0, offset 0, empty search, search mode off, disconnected.
    explicit App(std::uint64_t max_rows) : max_rows(max_rows) {}

    RowStore rows;                // by symbol
    std::vector<AhRow> ah_rows;   // in received order
    std::string search_query;
    bool search_mode = false;
    std::size_t tab = 0;  // an index into the tab table, whose last entry (8) is after hours
    std::uint64_t scroll_offset = 0;
    std::uint64_t max_rows;
    bool connected = false;

    // The current tab's list: copies of the rows its filter admits with last above 0 that match
    // the search, stably sorted (ties in store order), capped at max_rows; empty for the
    // after-hours view (tab 8) and past the table.
    std::vector<SymbolRow> get_rows() const;
    // The length of the current view's list (the after-hours list, uncapped, for tab 8; 0 past
    // it), counted, not built.
    std::uint64_t total_rows() const;
};

// The App behind its one mutex. The loop and the feed task each hold a reference.
struct SharedApp {
    explicit SharedApp(std::uint64_t max_rows) : app(max_rows) {}
    std::mutex mutex;
    App app;
    // Counts the changes made to `app`; whoever changes it adds one under the same lock hold,
    // so a frame composed at generation g shows the state every later frame at g would show.
    std::uint64_t generation = 0;
};
using AppHandle = std::shared_ptr<SharedApp>;

inline AppHandle make_shared_app(std::uint64_t max_rows) { return std::make_shared<SharedApp>(max_rows); }

// Takes the mutex and stores the connection flag.
inline void set_connected(SharedApp& shared, bool value) {
    std::lock_guard lock(shared.mutex);
    shared.app.connected = value;
    ++shared.generation;
}

}  // namespace tickdeck
