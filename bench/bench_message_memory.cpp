// Resident memory around large feed messages, applied as the feed task applies them: the peak
// while one message is handled, and what stays once it is done, both above the level before.
// One decoder serves every message of a case, as one serves a feed task. Each case runs once;
// the figures are counters in MB.
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "data/message.hpp"
#include "tickers.hpp"

namespace tickdeck {
namespace {

constexpr double mb = 1024.0 * 1024.0;

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
double status_kb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
    }
    return 0;
}
double resident_mb() {
    return status_kb("VmRSS") * 1024.0 / mb;
}
double peak_mb() {
    return status_kb("VmHWM") * 1024.0 / mb;
}
// Starts the peak over from the current level.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::string snapshot_text(int rows) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0, 1);
    std::string s = "{\"type\":\"snapshot\",\"symbols\":[";
    for (int i = 0; i < rows; ++i) {
        if (i) s += ',';
        const double last = 1 + unit(rng) * 400;
        s += "{\"sym\":\"" + ticker(i) + "\",\"name\":\"" + ticker(i * 7 + 3) +
             " Holdings Corporation\"";
        s += ",\"last\":" + std::to_string(last) +
             ",\"chg\":" + std::to_string((unit(rng) - 0.5) * 20);
        s += ",\"vol\":" + std::to_string(static_cast<long>(unit(rng) * 5e7)) +
             ",\"rvol\":1.5,\"float\":1000000";
        s += ",\"gap\":0.5,\"hod\":" + std::to_string(last * 1.02) +
             ",\"hodc\":2,\"dvol\":123456789.5";
        s += ",\"mcap\":1e9,\"sector\":\"Technology\",\"tc\":1234,\"vpm\":5678}";
    }
    return s + "]}";
}

// The densest message of its size: a snapshot of `bytes` bytes whose rows are all the number 0.
std::string densest_snapshot(std::size_t bytes) {
    std::string s = "{\"type\":\"snapshot\",\"symbols\":[0";
    s.reserve(bytes + 4);
    while (s.size() + 4 < bytes) s += ",0";
    return s + "]}";
}

// Applies `texts` in order through one decoder, once, and reports the peak while they are
// handled and what stays after them, above the level before, against the size of `texts[0]`.
void measure(benchmark::State& state, SharedApp& shared, MessageDecoder& decoder,
             std::initializer_list<std::string_view> texts) {
    double before = 0, peak = 0, after = 0;
    for (auto _ : state) {
        before = resident_mb();
        reset_peak();
        for (std::string_view text : texts) apply_ws_message(shared, decoder, text);
        peak = peak_mb();
        after = resident_mb();
    }
    const double size_mb = static_cast<double>(texts.begin()->size()) / mb;
    state.counters["size_MB"] = size_mb;
    state.counters["peak_above_MB"] = peak - before;
    state.counters["peak_x_size"] = size_mb > 0 ? (peak - before) / size_mb : 0;
    state.counters["after_above_MB"] = after - before;
}

// A 60 MB snapshot of zeros, refused: peak target 10 times its size, after within 32 MB.
void bm_densest_snapshot(benchmark::State& state) {
    SharedApp shared(50);
    MessageDecoder decoder;
    const std::string text = densest_snapshot(60u << 20);
    apply_ws_message(shared, decoder, snapshot_text(100));
    measure(state, shared, decoder, {text});
    if (shared.app.rows.size() != 100) state.SkipWithError("the refused message changed the state");
}
BENCHMARK(bm_densest_snapshot)->Iterations(1)->Unit(benchmark::kMillisecond);

// A valid 60 MB update whose bulk is an ignored key holding zeros: it must be parsed whole to
// be checked, so its peak shows what the parser takes for the densest text it must build.
void bm_dense_ignored_key(benchmark::State& state) {
    SharedApp shared(50);
    MessageDecoder decoder;
    std::string text = densest_snapshot(60u << 20);
    text.replace(0, std::string_view(R"({"type":"snapshot","symbols":[)").size(),
                 R"({"type":"update","symbols":[],"x":[)");
    apply_ws_message(shared, decoder, snapshot_text(100));
    measure(state, shared, decoder, {text});
    if (!parse_ws_message(R"({"type":"update","symbols":[],"x":[0,0]})"))
        state.SkipWithError("not a valid message");
}
BENCHMARK(bm_dense_ignored_key)->Iterations(1)->Unit(benchmark::kMillisecond);

// A 60,000-row snapshot replaced by a 5,000-row one: after target within 32 MB of the level
// before the first (the 5,000 rows kept in the state included).
void bm_large_then_small_snapshot(benchmark::State& state) {
    SharedApp shared(50);
    MessageDecoder decoder;
    const std::string large = snapshot_text(60'000), small = snapshot_text(5'000);
    apply_ws_message(shared, decoder, snapshot_text(100));
    measure(state, shared, decoder, {large, small});
    if (shared.app.rows.size() != 5'000) state.SkipWithError("a snapshot was refused");
}
BENCHMARK(bm_large_then_small_snapshot)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tickdeck
