#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/utf8.hpp"
#include "tui/widgets.hpp"
#include "format.hpp"
#include "palette.hpp"
#include "panels.hpp"
#include "cells.hpp"
#include "top_three.hpp"
#include "version.hpp"

namespace tickdeck {
namespace {

using tui::Line;
using tui::Style;

constexpr std::size_t sector_chars = 12;
const char* const separator = "  \u00b7  ";

Style gray() {
    return tui::fg(palette::dark_gray);
}

// The sums by sector, indexed by the number the row store gives each sector text. The frame's
// scratch keeps their storage: a frame allocates nothing for it once the market's sectors have
// been seen.
using SectorSums = std::vector<SectorSum>;

// A top entry: the row's place in the walk and its value. Its symbol is read once the walk is
// done, for the three kept alone: read for every entry offered on the way, each would wait for
// a row that the walk does not otherwise touch, and that the feed has pushed out of the cache.
template <class Value>
struct TopEntry {
    std::size_t position = 0;
    Value value{};
};

// Everything the four lines show, gathered in one walk over the rows.
struct Aggregates {
    Aggregates(const SectorTable& texts, SectorSums& sums) : sector_texts(texts), sectors(sums) {}
    std::uint64_t priced = 0, up = 0, down = 0, breakers = 0;
    const SectorTable& sector_texts;
    SectorSums& sectors;
    TopThree<TopEntry<double>> leaders;
    TopThree<TopEntry<std::uint32_t>> top_breakers;
};

// Fills `a`. The walk reads the rows' keys alone. Its counts are sums of comparisons rather
// than branches: the signs of the changes follow no pattern the processor could predict. A
// change outside any sector is summed into slot 0, which no line reads, so every sector's sum
// takes the same terms in the same order.
// The counts and the top entries' bars are kept in locals: stored through `a`, each row's
// write of a sector's sum could change them, as far as the compiler knows, and each would be
// read back from memory.
void aggregate(const App& app, Aggregates& a) {
    a.sectors.assign(app.rows.sectors().end(), SectorSum{});
    SectorSum* const sectors = a.sectors.data();
    std::uint64_t priced_rows = 0, up = 0, down = 0, breakers = 0;
    auto leaders_bar = a.leaders.bar();
    auto breakers_bar = a.top_breakers.bar();
    const std::span<const RowKeys> keys = app.rows.keys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        app.rows.prefetch_keys_after(i);
        const RowKeys& row = keys[i];
        const bool priced = row.last > 0;
        priced_rows += priced;
        if (priced & leaders_bar.passes(row.dvol)) {
            a.leaders.offer(row.dvol, TopEntry<double>{i, row.dvol});
            leaders_bar = a.leaders.bar();
        }
        const bool has_chg = row.chg.has_value();
        const double chg = has_chg ? *row.chg : 0.0;
        up += chg > 0;
        down += chg < 0;
        const bool in_sector = has_chg & (row.sector != 0);
        SectorSum& sum = sectors[in_sector ? row.sector : 0];
        sum.total += chg;
        sum.count += in_sector;
        const bool breaker = row.hodc != 0;
        breakers += breaker;
        const double hodc = static_cast<double>(row.hodc);
        if (breaker & breakers_bar.passes(hodc)) {
            a.top_breakers.offer(hodc, TopEntry<std::uint32_t>{i, row.hodc});
            breakers_bar = a.top_breakers.bar();
        }
    }
    a.priced = priced_rows;
    a.up = up;
    a.down = down;
    a.breakers = breakers;
}

void breadth_line(tui::LineWriter line, bool connected, const Aggregates& a) {
    // Rows without a price may still count as up or down: flat stops at 0.
    const std::uint64_t moved = a.up + a.down;
    const std::uint64_t flat = a.priced > moved ? a.priced - moved : 0;
    line.put("\u25cf", tui::fg(connected ? palette::green : palette::red))
        .put({" ", connected ? "Connected" : "Disconnected", "  \u2502  ", std::to_string(a.priced),
              " symbols  \u2502  "})
        .put({"\u25b2 ", std::to_string(a.up)}, tui::fg(palette::green))
        .put("  ")
        .put({"\u25bc ", std::to_string(a.down)}, tui::fg(palette::red))
        .put("  ")
        .put({"\u2500 ", std::to_string(flat)}, gray());
}

void sectors_line(tui::LineWriter line, const Aggregates& a) {
    TopThree<std::pair<std::string_view, double>> top;
    for (std::uint32_t sector = 1; sector < a.sectors.size(); ++sector) {
        const SectorSum& sum = a.sectors[sector];
        if (sum.count == 0) continue;
        const double average = sum.total / static_cast<double>(sum.count);
        top.offer(std::fabs(average), {a.sector_texts.text(sector), average});
    }
    line.put("Sectors:  ", gray());
    if (top.entries().empty()) {
        line.put("no data", gray());
        return;
    }
    bool first = true;
    for (const auto& [sector, average] : top.entries()) {
        if (!first) line.put(separator);
        first = false;
        line.put({first_chars(sector, sector_chars), " "});
        line.put(fmt_pct(average), tui::fg(palette::sign_color(average)));
    }
}

// Symbols are written whole: the writer reads no more of a text than the line can show.
void leaders_line(tui::LineWriter line, const Aggregates& a, const RowStore& rows) {
    line.put("$ Leaders:  ", gray());
    if (a.leaders.entries().empty()) {
        line.put("no data", gray());
        return;
    }
    bool first = true;
    for (const auto& [position, dvol] : a.leaders.entries()) {
        if (!first) line.put(separator);
        first = false;
        line.put(rows.row(position).sym, tui::fg(palette::white).with(tui::Bold));
        line.put({" ", fmt_dollars(dvol)});
    }
}

void breakers_line(tui::LineWriter line, const Aggregates& a, const RowStore& rows) {
    line.put("HOD Breaks:  ", gray()).put({std::to_string(a.breakers), " symbols"});
    if (a.breakers == 0) return;
    line.put("  \u00b7  Top: ");
    bool first = true;
    for (const auto& [position, count] : a.top_breakers.entries()) {
        if (!first) line.put("  ");
        first = false;
        line.put(rows.row(position).sym, tui::fg(palette::yellow).with(tui::Bold));
        line.put({" ", std::to_string(count), "x"}, tui::fg(palette::yellow));
    }
}

// The box: the title at the top left, the version at the bottom right. Built once: it never
// changes.
const tui::Block& summary_block() {
    static const tui::Block block{
        Line{{" vantrel Scanner ", {}}}, Line{{concat({" v", VERSION, " "}), gray()}}, {}};
    return block;
}

}  // namespace

void render_summary(const App& app, tui::Buffer& frame, tui::Rect area, FrameScratch& scratch) {
    const tui::Rect inner = tui::render_block(summary_block(), area, frame);
    if (inner.empty()) return;
    Aggregates a(app.rows.sectors(), scratch.sector_sums);
    aggregate(app, a);
    breadth_line(tui::line_at(inner, 0, frame), app.connected, a);
    sectors_line(tui::line_at(inner, 1, frame), a);
    leaders_line(tui::line_at(inner, 2, frame), a, app.rows);
    breakers_line(tui::line_at(inner, 3, frame), a, app.rows);
}

}  // namespace tickdeck
