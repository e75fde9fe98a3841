// The one program state, and the holder that shares it between the loop and the feed task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "data/rows.hpp"

namespace tickdeck {

// The rows by symbol.
using RowMap = std::unordered_map<std::string, SymbolRow>;

class App {
public:
    // App::new: empty collections, tab 0, offset 0, empty search, search mode off, disconnected.
    explicit App(std::uint64_t max_rows) : max_rows(max_rows) {}

    RowMap rows;                                      // every key equals its row's sym
    std::vector<AhRow> ah_rows;                       // in received order
    std::string search_query;
    bool search_mode = false;
    std::size_t tab = 0;  // an index into the tab table, whose last entry (8) is after hours
    std::uint64_t scroll_offset = 0;
    std::uint64_t max_rows;
    bool connected = false;

    // The current tab's list: copies of the rows its filter admits with last above 0 that match
    // the search, stably sorted (ties in map order), capped at max_rows; empty for the
    // after-hours view (tab 8) and past the table.
    std::vector<SymbolRow> get_rows() const;
    // The length of the current view's list (the after-hours list, uncapped, for tab 8; 0 past
    // it), counted, not built.
    std::uint64_t total_rows() const;
};

// Calls f(row) for every row, in the map's order. The rows are nodes of a hash map spread over
// memory; the walk asks for the next node while f works on this one, instead of waiting for each
// in turn.
template <class F>
void for_each_row(const App& app, F&& f) {
    constexpr std::size_t LINE = 64;
    for (auto it = app.rows.begin(), end = app.rows.end(); it != end;) {
        const auto next = std::next(it);
        if (next != end) {
            const char* node = reinterpret_cast<const char*>(&*next);
            for (std::size_t offset = 0; offset < sizeof(RowMap::value_type); offset += LINE)
                __builtin_prefetch(node + offset);
        }
        f(it->second);
        it = next;
    }
}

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
