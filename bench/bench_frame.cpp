// One frame composed from a large state: the time to fill a 200x60 buffer with both panels
// (lock held), and the bytes the terminal writes when one price changes between frames.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "data/app.hpp"
#include "data/rows.hpp"
#include "data/tabs.hpp"
#include "tui/buffer.hpp"
#include "tui/terminal.hpp"
#include "ui/frame.hpp"
#include "panels.hpp"

// Every allocation of the process is counted, so a benchmark can report how many one frame makes.
namespace {
std::atomic<std::uint64_t> allocations{0};
}  // namespace

// GCC 12 sees the replaced operator new inlined into its callers and takes the free in the
// matching delete for a mismatch; the pair below is matched by construction.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

namespace tui = tickdeck::tui;
using tickdeck::SharedApp;
using tickdeck::SymbolRow;

constexpr std::uint16_t columns = 200, rows = 60;
constexpr std::size_t symbols = 12'000;

const char* const sectors[] = {"Technology",
                               "Health Care",
                               "Financials",
                               "Energy",
                               "Industrials",
                               "Utilities",
                               "Materials",
                               "Real Estate",
                               "Consumer Staples",
                               "Consumer Discretionary",
                               "Communication Services"};

std::string symbol_for(std::size_t i) {
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('A' + i % 26));
        i /= 26;
    } while (i > 0);
    while (s.size() < 3) s.insert(s.begin(), 'X');
    return s;
}

// A market of `symbols` rows with every field set as a live feed would set it.
std::unique_ptr<SharedApp> make_market(std::uint64_t max_rows) {
    auto shared = std::make_unique<SharedApp>(max_rows);
    shared->app.connected = true;
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> price(0.5, 500.0), change(-15.0, 15.0), ratio(0.1, 6.0);
    std::uniform_int_distribution<std::int64_t> volume(1'000, 80'000'000);
    std::uniform_int_distribution<std::uint32_t> highs(0, 30);
    for (std::size_t i = 0; i < symbols; ++i) {
        SymbolRow r;
        r.sym = symbol_for(i);
        r.name = "Company " + std::to_string(i) + " Holdings Inc";
        r.last = price(rng);
        r.chg = change(rng);
        r.vol = volume(rng);
        if (i % 5 != 0) r.rvol = ratio(rng);
        r.float_shares = r.vol * 10;
        r.gap = change(rng) / 3;
        r.hod = r.last * 1.02;
        r.hodc = highs(rng) < 20 ? 0 : highs(rng);
        r.dvol = r.last * static_cast<double>(r.vol);
        r.mcap = r.dvol * 40;
        r.sector = sectors[i % std::size(sectors)];
        r.tc = r.vol / 100;
        r.vpm = r.vol / 390;
        shared->app.rows.put(r);
    }
    return shared;
}

// Arguments: tab, max_rows, whether a search text is kept.
void bm_render_frame(benchmark::State& state) {
    auto shared = make_market(static_cast<std::uint64_t>(state.range(1)));
    shared->app.tab = static_cast<std::size_t>(state.range(0));
    if (state.range(2) != 0) shared->app.search_query = "ab";
    tui::Buffer frame(tui::Rect{0, 0, columns, rows});
    tickdeck::FrameScratch scratch;
    frame.reset();
    // The steady state: the storage one frame leaves to the next is in place.
    tickdeck::render_frame(frame, *shared, scratch);
    const std::uint64_t before = allocations.load();
    for (auto _ : state) {
        frame.reset();
        tickdeck::render_frame(frame, *shared, scratch);
        benchmark::DoNotOptimize(frame.content().data());
    }
    state.counters["allocs_per_frame"] = benchmark::Counter(
        static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(bm_render_frame)
    ->ArgNames({"tab", "max_rows", "search"})
    ->Args({0, 50, 0})
    ->Args({0, 12'000, 0})
    ->Args({7, 50, 1})
    ->Args({7, 12'000, 1})
    ->Unit(benchmark::kMicrosecond);

// Feed text of no length limit: one row on screen (the largest volume) whose symbol is "A"
// followed by 5,000,000 zero-width spaces; with "sector" 1, its sector is that text too. A frame
// should cost what the rest of the market costs.
void bm_render_frame_long_symbol(benchmark::State& state) {
    auto shared = make_market(50);
    SymbolRow r = *shared->app.rows.begin();
    std::string endless(1, 'A');
    for (int i = 0; i < 5'000'000; ++i) endless += "\u200b";
    r.sym = std::move(endless);
    r.vol = 900'000'000'000;
    r.dvol = 1e15;
    r.hodc = 1'000;
    if (state.range(0) != 0) r.sector = r.sym;
    shared->app.rows.put(r);
    tui::Buffer frame(tui::Rect{0, 0, columns, rows});
    tickdeck::FrameScratch scratch;
    for (auto _ : state) {
        frame.reset();
        tickdeck::render_frame(frame, *shared, scratch);
        benchmark::DoNotOptimize(frame.content().data());
    }
}
BENCHMARK(bm_render_frame_long_symbol)
    ->ArgName("sector")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

// The after-hours tab over 500,000 rows, without and with a search text.
void bm_render_frame_after_hours(benchmark::State& state) {
    auto shared = std::make_unique<SharedApp>(50);
    shared->app.connected = true;
    shared->app.tab = 8;
    for (std::size_t i = 0; i < 500'000; ++i) {
        tickdeck::AhRow r;
        r.sym = symbol_for(i);
        r.name = "Company " + std::to_string(i) + " Holdings Inc";
        r.last = 10.0 + static_cast<double>(i % 100);
        r.prev = 10.0;
        r.chg = static_cast<double>(i % 100);
        r.vol = static_cast<std::int64_t>(i) * 10;
        r.dvol = r.last * static_cast<double>(r.vol);
        shared->app.ah_rows.push_back(std::move(r));
    }
    if (state.range(0) != 0) shared->app.search_query = "ab";
    shared->app.scroll_offset = 250'000;
    tui::Buffer frame(tui::Rect{0, 0, columns, rows});
    tickdeck::FrameScratch scratch;
    for (auto _ : state) {
        frame.reset();
        tickdeck::render_frame(frame, *shared, scratch);
        benchmark::DoNotOptimize(frame.content().data());
    }
}
BENCHMARK(bm_render_frame_after_hours)
    ->ArgName("search")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

// The frame as the program meets it: between two frames, 100 ms apart, the feed and the rest of
// the machine have pushed the rows out of this core's caches. Each frame here starts after
// 32 MB of other memory was written.
void bm_render_frame_cold_cache(benchmark::State& state) {
    auto shared = make_market(50);
    tui::Buffer frame(tui::Rect{0, 0, columns, rows});
    std::vector<char> other(32u << 20);
    tickdeck::FrameScratch scratch;
    tickdeck::render_frame(frame, *shared, scratch);
    char round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::fill(other.begin(), other.end(), ++round);
        benchmark::ClobberMemory();
        state.ResumeTiming();
        frame.reset();
        tickdeck::render_frame(frame, *shared, scratch);
        benchmark::DoNotOptimize(frame.content().data());
    }
}
BENCHMARK(bm_render_frame_cold_cache)->Unit(benchmark::kMicrosecond);

// The parts of one frame on tab 0: the summary panel alone (cold: after 32 MB of other writes,
// as in BM_RenderFrameColdCache), and the row list alone.
void bm_summary_panel(benchmark::State& state) {
    auto shared = make_market(50);
    tui::Buffer frame(tui::Rect{0, 0, columns, 6});
    std::vector<char> other(state.range(0) ? 32u << 20 : 0);
    tickdeck::FrameScratch scratch;
    char round = 0;
    for (auto _ : state) {
        if (!other.empty()) {
            state.PauseTiming();
            std::fill(other.begin(), other.end(), ++round);
            benchmark::ClobberMemory();
            state.ResumeTiming();
        }
        tickdeck::render_summary(shared->app, frame, frame.area(), scratch);
        benchmark::DoNotOptimize(frame.content().data());
    }
}
BENCHMARK(bm_summary_panel)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void bm_row_list(benchmark::State& state) {
    auto shared = make_market(50);
    tickdeck::RowsScratch scratch;
    std::vector<const tickdeck::SymbolRow*> list;
    for (auto _ : state) {
        shared->app.get_rows(list, scratch);
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(bm_row_list)->Unit(benchmark::kMicrosecond);

// The whole draw through the terminal (fill, diff, write) with the price of the first row
// on screen changing every frame; reports the bytes written and the allocations made per frame.
void bm_terminal_frame_one_price_change(benchmark::State& state) {
    auto shared = make_market(50);
    auto backend = std::make_unique<tui::TestBackend>(tui::Size{columns, rows});
    tui::TestBackend* bytes = backend.get();
    tui::Terminal terminal(std::move(backend));
    tickdeck::FrameScratch scratch;
    const auto fill = [&](tui::Buffer& frame) { tickdeck::render_frame(frame, *shared, scratch); };
    terminal.draw(fill);
    bytes->clear();
    // Tab 0 orders by volume: the row with the largest volume is the first one on screen.
    SymbolRow top =
        *std::max_element(shared->app.rows.begin(), shared->app.rows.end(),
                          [](const SymbolRow& a, const SymbolRow& b) { return a.vol < b.vol; });
    std::size_t written = 0, frames = 0;
    std::uint64_t made = 0;  // by the frames alone: storing the changed row copies its strings
    for (auto _ : state) {
        top.last = (frames % 2 == 0) ? 123.45 : 123.46;
        shared->app.rows.put(SymbolRow(top));
        const std::uint64_t before = allocations.load();
        terminal.draw(fill);
        made += allocations.load() - before;
        written += bytes->written().size();
        bytes->clear();
        ++frames;
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(written) / static_cast<double>(frames));
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(made) / static_cast<double>(frames));
}
BENCHMARK(bm_terminal_frame_one_price_change)->Unit(benchmark::kMicrosecond);

}  // namespace
