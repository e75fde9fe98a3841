// Feed messages and row lists: applying a message beside the bare JSON parse of the same text,
// and each tab's list beside the plain way of building it (copy all, stable-sort, cap).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "data/message.hpp"
#include "tickers.hpp"
#include "data/tabs.hpp"

namespace tickdeck {
namespace {

// Builds JSON feed texts from seeded generators, then times two pairs of work over them. For
// messages, the same text goes through apply_ws_message and through a simdjson parse alone, so the
// difference is the cost of applying it. For lists, list_state fills one state shared by the list
// benchmarks and points it at a tab and search, after which get_rows is timed beside
// reference_rows, and the row counts and the after-hours list are timed on their own.
constexpr int snapshot_rows = 10000;
constexpr int list_rows = 12000;
constexpr std::uint64_t max_rows = 50;
const char* const search = "AB";

const char* const sectors[] = {"Technology", "Healthcare",  "Financial Services",
                               "Energy",     "Industrials", "Consumer Cyclical",
                               "Utilities",  "Real Estate"};

// A row as the service sends it: every field, values spread like a trading day's.
std::string row_json(int i, std::mt19937& rng) {
    // Each statement below draws from rng at most once, so the unspecified evaluation order of
    // operands within an expression cannot change which field gets which draw. The generator is
    // the caller's, so adding, removing or moving a draw changes the later fields and the rows
    // that follow.
    std::uniform_real_distribution<double> unit(0, 1);
    const double last = 1 + unit(rng) * 400;
    const double chg = (unit(rng) - 0.5) * 20;
    const long vol = static_cast<long>(unit(rng) * 5e7);
    std::string s = "{\"sym\":\"";
    s += ticker(i) + "\",\"name\":\"" + ticker(i * 7 + 3) + " Holdings Corporation\"";
    s += ",\"last\":" + std::to_string(last) + ",\"chg\":" + std::to_string(chg);
    s += ",\"vol\":" + std::to_string(vol) + ",\"rvol\":" + std::to_string(unit(rng) * 5);
    s += ",\"float\":" + std::to_string(static_cast<long>(unit(rng) * 1e9));
    s += ",\"gap\":" + std::to_string((unit(rng) - 0.5) * 10) +
         ",\"hod\":" + std::to_string(last * 1.02);
    // The cast truncates, so hodc is one of 0 to 3: a draw of 0.6 gives 2.4, then 2.
    s += ",\"hodc\":" + std::to_string(static_cast<int>(unit(rng) * 4)) +
         ",\"dvol\":" + std::to_string(last * static_cast<double>(vol));
    // The 8 must match the number of entries in sectors, and i must not be negative.
    s += ",\"mcap\":" + std::to_string(unit(rng) * 1e12) + ",\"sector\":\"" + sectors[i % 8] + "\"";
    s += ",\"tc\":" + std::to_string(static_cast<long>(unit(rng) * 1e5));
    s += ",\"vpm\":" + std::to_string(static_cast<long>(unit(rng) * 1e5)) + "}";
    return s;
}

std::string snapshot_text(int rows) {
    // The fixed seed makes the text depend on the row count alone, so the applying and parsing
    // benchmarks measure identical bytes.
    std::mt19937 rng(7);
    std::string s = "{\"type\":\"snapshot\",\"symbols\":[";
    for (int i = 0; i < rows; ++i) {
        if (i) s += ',';
        s += row_json(i, rng);
    }
    return s + "]}";
}

std::string update_text() {
    std::mt19937 rng(11);
    std::string s = "{\"type\":\"update\",\"symbols\":[";
    // Row 42 has a ticker that is also among the 100 rows apply_message loads before it times an
    // update, while seed 11 gives it other values.
    s += row_json(42, rng);
    return s + "]}";
}

void apply_message(benchmark::State& state, const std::string& text, int rows) {
    SharedApp shared(max_rows);
    MessageDecoder decoder;  // one for the whole run, as the feed task keeps one
    // Loaded before the timed loop, so the first timed message does not meet an empty state: an
    // update gets 100 rows to land in, a snapshot gets one row to replace.
    apply_ws_message(shared, decoder, snapshot_text(rows == 1 ? 100 : 1));
    for (auto _ : state) {
        apply_ws_message(shared, decoder, text);
        benchmark::ClobberMemory();
    }
    if (shared.app.rows.empty()) state.SkipWithError("the message was refused");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rows);
}

void bare_parse(benchmark::State& state, const std::string& text, int rows) {
    // Kept outside the loop so that its buffers are reused, as the decoder is in apply_message.
    // The parsed root points into the parser's storage and holds only until the next parse.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(text).get(root)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * rows);
}

void bm_apply_snapshot(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the
    // iteration count; the 10,000 rows are then built once.
    static const std::string text = snapshot_text(snapshot_rows);
    apply_message(state, text, snapshot_rows);
}
void bm_bare_parse_snapshot(benchmark::State& state) {
    static const std::string text = snapshot_text(snapshot_rows);
    bare_parse(state, text, snapshot_rows);
}
void bm_apply_update(benchmark::State& state) {
    static const std::string text = update_text();
    apply_message(state, text, 1);
}
void bm_bare_parse_update(benchmark::State& state) {
    static const std::string text = update_text();
    bare_parse(state, text, 1);
}
BENCHMARK(bm_apply_snapshot)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_bare_parse_snapshot)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_apply_update);
BENCHMARK(bm_bare_parse_update);

// ---- row lists ----

// 12,000 rows with the after-hours list, the tab of range(0) and the search of range(1).
App& list_state(benchmark::State& state) {
    // Outlives each benchmark, so the rows are loaded once for all cases. The tab and search left
    // by the previous case are still set on entry, which is why both are assigned on every call.
    static SharedApp shared(max_rows);
    static const bool filled = [] {
        apply_ws_message(shared, snapshot_text(list_rows));
        std::mt19937 rng(3);
        std::string ah = "{\"type\":\"afterhours\",\"symbols\":[";
        for (int i = 0; i < 200; ++i) {
            if (i) ah += ',';
            // Tickers step by 13 up to 199 * 13 = 2587, below list_rows, so these symbols also
            // occur in the main rows. The chg of 25 agrees with a move from 4 to 5.
            ah += "{\"sym\":\"" + ticker(i * 13) +
                  "\",\"last\":5,\"prev\":4,\"chg\":25,\"vol\":" + std::to_string(rng() % 100000) +
                  ",\"dvol\":9}";
        }
        apply_ws_message(shared, ah + "]}");
        return shared.app.rows.size() == list_rows;
    }();
    // An error set before the timed loop makes that loop run no iterations, so callers can use the
    // returned state without a check.
    if (!filled) state.SkipWithError("the rows were refused");
    App& app = shared.app;
    app.tab = static_cast<std::size_t>(state.range(0));
    app.search_query = state.range(1) ? search : "";
    state.SetLabel(std::string(tabs[app.tab].label) + (state.range(1) ? " search" : ""));
    return app;
}

// The plain list: copy every admitted row, stable-sort the copies, cap.
std::vector<SymbolRow> reference_rows(const App& app) {
    const TabSpec& spec = tabs[app.tab];
    const std::string q = search_upper(app.search_query);
    std::vector<SymbolRow> list;
    for (const SymbolRow& row : app.rows) {
        if (row_admitted(spec, q, row)) list.push_back(row);
    }
    // Numeric keys are all returned as double, since the lambda's return type is deduced and its
    // returns must agree. A missing chg or gap ranks as 0. With by_abs, a chg of -8 counts as 8
    // and ranks above 5 in a descending list.
    auto key = [&](const SymbolRow& r) {
        switch (spec.sort_key) {
            case SortKey::Vol:
                return static_cast<double>(r.vol);
            case SortKey::Chg:
                return spec.by_abs ? std::fabs(r.chg.value_or(0)) : r.chg.value_or(0);
            case SortKey::Gap:
                return spec.by_abs ? std::fabs(r.gap.value_or(0)) : r.gap.value_or(0);
            case SortKey::Tc:
                return static_cast<double>(r.tc);
            case SortKey::Hodc:
                return static_cast<double>(r.hodc);
            case SortKey::Vpm:
                return static_cast<double>(r.vpm);
            // The comparator below handles Sym itself and never asks for its key, so the 0.0 is
            // only a fallback.
            case SortKey::Sym:
                break;
        }
        return 0.0;
    };
    // Descending order swaps the operands instead of negating the result, so two equal keys
    // compare false both ways. That keeps the ordering strict, as the sort requires, and leaves
    // ties in the order of app.rows.
    std::stable_sort(list.begin(), list.end(), [&](const SymbolRow& a, const SymbolRow& b) {
        if (spec.sort_key == SortKey::Sym) return spec.ascending ? a.sym < b.sym : b.sym < a.sym;
        return spec.ascending ? key(a) < key(b) : key(b) < key(a);
    });
    // The cap comes after the sort; cutting earlier would keep the first rows met and not the
    // highest ranked. A shorter list is left as it is.
    if (list.size() > app.max_rows) list.resize(app.max_rows);
    return list;
}

void bm_get_rows(benchmark::State& state) {
    const App& app = list_state(state);
    // The ranking's storage is kept from one call to the next, as the frame loop keeps it.
    RowsScratch scratch;
    // Receives pointers, where reference_rows copies whole rows, and is reused between iterations
    // like the scratch.
    std::vector<const SymbolRow*> list;
    for (auto _ : state) {
        app.get_rows(list, scratch);
        benchmark::DoNotOptimize(list.data());
    }
    // Counts the rows held, not the few returned, so the rate can be compared across tabs and with
    // bm_reference_rows.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * app.rows.size()));
}
void bm_reference_rows(benchmark::State& state) {
    const App& app = list_state(state);
    // The returned vector is destroyed within the iteration, so freeing the copies is part of the
    // measured time.
    for (auto _ : state) benchmark::DoNotOptimize(reference_rows(app));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * app.rows.size()));
}
void bm_total_rows(benchmark::State& state) {
    const App& app = list_state(state);
    for (auto _ : state) benchmark::DoNotOptimize(app.total_rows());
    // The after-hours tab has its own list, so the item count follows whichever list belongs to
    // the tab.
    const std::size_t walked = app.tab == after_hours_tab ? app.ah_rows.size() : app.rows.size();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * walked));
}
void bm_after_hours_rows(benchmark::State& state) {
    const App& app = list_state(state);
    for (auto _ : state) benchmark::DoNotOptimize(after_hours_rows(app));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * app.ah_rows.size()));
}

void tabs_with_and_without_search(benchmark::internal::Benchmark* b) {
    for (int searching = 0; searching <= 1; ++searching) {
        // Stops before the after-hours tab, since reference_rows reads only app.rows; that tab is
        // registered separately below. Each remaining tab gets two cases, and the argument order
        // must match range(0) and range(1) in list_state.
        for (int tab = 0; tab < static_cast<int>(after_hours_tab); ++tab) b->Args({tab, searching});
    }
}
BENCHMARK(bm_get_rows)->Apply(tabs_with_and_without_search)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_reference_rows)->Apply(tabs_with_and_without_search)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_total_rows)->Apply(tabs_with_and_without_search)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_total_rows)
    ->Args({static_cast<int>(after_hours_tab), 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_after_hours_rows)
    ->Args({static_cast<int>(after_hours_tab), 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tickdeck
