// The terminal layer's cost per frame and the bytes it writes: a first frame, an idle frame,
// a one-cell change, and a full 200x60 screen filled and diffed at every frame, warm and cold.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tui/terminal.hpp"
#include "tui/widgets.hpp"

namespace {

using namespace tickdeck::tui;

// Two boxes with titles, four lines of text in the top one and a striped table below, drawn as
// the scanner's panels draw: lines and cells written straight into the buffer.
void fill_screen(Buffer& buf, int tick) {
    const auto parts = split_vertical(buf.area(), {Constraint::fixed(6), Constraint::fill()});
    Block top;
    top.title_top_left = Line{{" Market Board ", Style{}}};
    top.title_bottom_right = Line{{" v1.0.0 ", fg(Color::indexed(8))}};
    const Rect inner = render_block(top, parts[0], buf);
    line_at(inner, 0, buf)
        .put("\xe2\x97\x8f", fg(Color::indexed(2)))
        .put(" Connected  \xe2\x94\x82  4210 symbols  \xe2\x94\x82  ")
        .put("\xe2\x96\xb2 2100", fg(Color::indexed(2)))
        .put("  ")
        .put("\xe2\x96\xbc 1900", fg(Color::indexed(1)));
    line_at(inner, 1, buf)
        .put("Sectors:  ", fg(Color::indexed(8)))
        .put("Technology ")
        .put("+2.1%", fg(Color::indexed(2)));
    line_at(inner, 2, buf)
        .put("$ Leaders:  ", fg(Color::indexed(8)))
        .put("AAPL", fg(Color::indexed(15)).with(Modifier::Bold))
        .put(" $1.2M");
    line_at(inner, 3, buf).put("HOD Breaks:  ", fg(Color::indexed(8))).put("12 symbols");

    const Rect table_area = render_block(Block{}, parts[1], buf);
    static constexpr std::uint16_t widths[] = {7, 8, 8, 8, 7, 8, 8, 7, 8, 7};
    TableWriter table(buf, table_area, widths);
    if (!table.row(fg(Color::indexed(15)).with(Modifier::Bold | Modifier::Underlined))) return;
    for (const char* h :
         {" Sym", " Last", " Chg%", " Vol", " RVol", " Gap%", " HOD", " HOD#", " $Vol", " VPM"}) {
        table.cell().put(h);
    }
    for (int r = 0; table.row(bg(r % 2 ? Color::rgb(20, 20, 28) : Color::reset())); ++r) {
        const std::string row = std::to_string(r);
        const std::string whole = std::to_string(100 + r);
        const std::string cents = std::to_string((r + tick) % 100);
        table.cell().put({" SYM", row}, fg(Color::indexed(15)).with(Modifier::Bold));
        table.cell().put({" ", whole, ".", cents});
        table.cell().put(" +1.5%", fg(Color::indexed(2)));
        table.cell().put(" 1.2M");
        table.cell().put(" 2.3x", fg(Color::indexed(6)));
        table.cell().put(" -0.4%", fg(Color::indexed(1)));
        table.cell().put(" 101.00");
        table.cell().put(" 3", fg(Color::indexed(3)));
        table.cell().put(" $2.5M");
        table.cell().put(" 12K");
    }
}

// Bytes written by the first frame, then per idle frame, for a 120x40 screen.
void bm_first_and_idle_frame(benchmark::State& state) {
    std::size_t first = 0, idle = 0;
    for (auto _ : state) {
        auto backend = std::make_unique<TestBackend>(Size{120, 40});
        TestBackend& tb = *backend;
        Terminal term(std::move(backend));
        term.draw([](Buffer& b) { fill_screen(b, 0); });
        first = tb.take().size();
        term.draw([](Buffer& b) { fill_screen(b, 0); });
        idle = tb.take().size();
    }
    state.counters["first_frame_bytes"] = double(first);
    state.counters["idle_frame_bytes"] = double(idle);
}
BENCHMARK(bm_first_and_idle_frame);

// One cell changes per frame on a 120x40 screen.
void bm_one_cell_change(benchmark::State& state) {
    auto backend = std::make_unique<TestBackend>(Size{120, 40});
    TestBackend& tb = *backend;
    Terminal term(std::move(backend));
    term.draw([](Buffer& b) { fill_screen(b, 0); });
    tb.take();
    int tick = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        ++tick;
        term.draw([tick](Buffer& b) {
            fill_screen(b, 0);
            b.set_string(30, 20, tick % 2 ? "X" : "Y", fg(Color::indexed(2)));
        });
        bytes = tb.take().size();
    }
    state.counters["bytes_per_frame"] = double(bytes);
}
BENCHMARK(bm_one_cell_change);

// A full 200x60 screen: fill, diff and write, with every price changing each frame.
void bm_frame200x60(benchmark::State& state) {
    auto backend = std::make_unique<TestBackend>(Size{200, 60});
    TestBackend& tb = *backend;
    Terminal term(std::move(backend));
    int tick = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        ++tick;
        term.draw([tick](Buffer& b) { fill_screen(b, tick); });
        bytes = tb.take().size();
    }
    state.counters["bytes_per_frame"] = double(bytes);
}
BENCHMARK(bm_frame200x60);

// The same frame as the program meets it, 100 ms after the last one: other work has pushed
// both buffers out of this core's caches. Each frame starts after 32 MB of other memory was
// written.
void bm_frame200x60_cold_cache(benchmark::State& state) {
    auto backend = std::make_unique<TestBackend>(Size{200, 60});
    TestBackend& tb = *backend;
    Terminal term(std::move(backend));
    std::vector<char> other(32u << 20);
    int tick = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::fill(other.begin(), other.end(), static_cast<char>(tick));
        benchmark::ClobberMemory();
        state.ResumeTiming();
        ++tick;
        term.draw([tick](Buffer& b) { fill_screen(b, tick); });
        bytes = tb.take().size();
    }
    state.counters["bytes_per_frame"] = double(bytes);
}
BENCHMARK(bm_frame200x60_cold_cache);

// The diff alone between two 200x60 frames that differ in every price.
void bm_diff200x60(benchmark::State& state) {
    Buffer a(Rect{0, 0, 200, 60}), b(Rect{0, 0, 200, 60});
    fill_screen(a, 0);
    fill_screen(b, 1);
    std::string out;
    for (auto _ : state) {
        out.clear();
        write_diff(a, b, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(out.size());
}
BENCHMARK(bm_diff200x60);

// Writing text into cells: ASCII, and text with wide characters and marks.
void bm_set_string(benchmark::State& state) {
    Buffer buf(Rect{0, 0, 200, 1});
    const std::string text = state.range(0) == 0
                                 ? std::string(200, 'a')
                                 : std::string("\xe4\xb8\xad\xe6\x96\x87 e\xcc\x81 \xe2\x96\xb2 ") +
                                       std::string(180, 'b');
    for (auto _ : state) {
        benchmark::DoNotOptimize(buf.set_string(0, 0, text, Style{}));
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
}
BENCHMARK(bm_set_string)->Arg(0)->Arg(1);

}  // namespace
