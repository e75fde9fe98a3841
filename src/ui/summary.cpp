#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/widgets.hpp"
#include "format.hpp"
#include "palette.hpp"
#include "panels.hpp"
#include "text.hpp"
#include "top_three.hpp"
#include "version.hpp"

namespace tickdeck {
namespace {

using tui::Line;
using tui::Style;

constexpr std::size_t SECTOR_CHARS = 12;
const char* const SEPARATOR = "  \u00b7  ";

Style gray() { return tui::fg(palette::DARK_GRAY); }

struct SectorSum {
    double total = 0;
    std::uint64_t count = 0;
};

// The sums by sector text, in an open-addressing table whose storage one frame leaves to the
// next: a frame allocates nothing for it once the market's sectors have been seen. Keys point
// into the rows, so the table is emptied at the start of every frame; their hashes are the
// ones the row store took when each row was stored.
class SectorSums {
public:
    struct Slot {
        std::string_view sector;
        std::size_t hash = 0;
        SectorSum sum;
        bool used = false;
    };

    // Empties the table; a table grown far beyond what one frame needed is given back.
    void clear() {
        if (slots_.size() > 4 * MIN_SLOTS && used_ * 8 < slots_.size()) slots_ = std::vector<Slot>(MIN_SLOTS);
        if (slots_.empty()) slots_.resize(MIN_SLOTS);
        for (Slot& slot : slots_) slot = Slot{};
        used_ = 0;
    }
    SectorSum& at(std::string_view sector, std::size_t hash) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        Slot& slot = find(sector, hash);
        if (!slot.used) {
            slot = Slot{sector, hash, {}, true};
            ++used_;
        }
        return slot.sum;
    }
    // Every slot; the used ones hold a sector.
    const std::vector<Slot>& slots() const { return slots_; }

private:
    static constexpr std::size_t MIN_SLOTS = 32;  // a power of two, as every size here is

    Slot& find(std::string_view sector, std::size_t hash) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (!slot.used || (slot.hash == hash && slot.sector == sector)) return slot;
        }
    }
    void grow() {
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.size() * 2));
        for (const Slot& slot : old) {
            if (slot.used) find(slot.sector, slot.hash) = slot;
        }
    }

    std::vector<Slot> slots_ = std::vector<Slot>(MIN_SLOTS);
    std::size_t used_ = 0;
};

// Everything the four lines show, gathered in one walk over the rows.
struct Aggregates {
    explicit Aggregates(SectorSums& sectors) : sectors(sectors) {}
    std::uint64_t priced = 0, up = 0, down = 0, breakers = 0;
    SectorSums& sectors;
    TopThree<std::pair<std::string_view, double>> leaders;
    TopThree<std::pair<std::string_view, std::uint32_t>> top_breakers;
};

// Fills `a`, whose sector table the caller has emptied.
void aggregate(const App& app, Aggregates& a) {
    const std::span<const std::size_t> sector_hashes = app.rows.sector_hashes();
    std::size_t position = 0;
    for (const SymbolRow& row : app.rows) {
        const std::size_t sector_hash = sector_hashes[position++];
        if (row.last > 0) {
            ++a.priced;
            a.leaders.offer(row.dvol, {row.sym, row.dvol});
        }
        if (row.chg) {
            if (*row.chg > 0) ++a.up;
            if (*row.chg < 0) ++a.down;
            if (row.sector) {
                SectorSum& s = a.sectors.at(*row.sector, sector_hash);
                s.total += *row.chg;
                ++s.count;
            }
        }
        if (row.hodc != 0) {
            ++a.breakers;
            a.top_breakers.offer(static_cast<double>(row.hodc), {row.sym, row.hodc});
        }
    }
}

Line breadth_line(bool connected, const Aggregates& a) {
    // Rows without a price may still count as up or down: flat stops at 0.
    const std::uint64_t moved = a.up + a.down;
    const std::uint64_t flat = a.priced > moved ? a.priced - moved : 0;
    return {
        {"\u25cf", tui::fg(connected ? palette::GREEN : palette::RED)},
        {concat({" ", connected ? "Connected" : "Disconnected", "  \u2502  ", std::to_string(a.priced),
                 " symbols  \u2502  "}),
         {}},
        {concat({"\u25b2 ", std::to_string(a.up)}), tui::fg(palette::GREEN)},
        {"  ", {}},
        {concat({"\u25bc ", std::to_string(a.down)}), tui::fg(palette::RED)},
        {"  ", {}},
        {concat({"\u2500 ", std::to_string(flat)}), gray()},
    };
}

Line sectors_line(const Aggregates& a) {
    TopThree<std::pair<std::string_view, double>> top;
    for (const SectorSums::Slot& slot : a.sectors.slots()) {
        if (!slot.used) continue;
        const double average = slot.sum.total / static_cast<double>(slot.sum.count);
        top.offer(std::fabs(average), {slot.sector, average});
    }
    Line line = {{"Sectors:  ", gray()}};
    if (top.entries().empty()) {
        line.push_back({"no data", gray()});
        return line;
    }
    bool first = true;
    for (const auto& [sector, average] : top.entries()) {
        if (!first) line.push_back({SEPARATOR, {}});
        first = false;
        line.push_back({concat({first_chars(sector, SECTOR_CHARS), " "}), {}});
        line.push_back({fmt_pct(average), tui::fg(palette::sign_color(average))});
    }
    return line;
}

// A symbol as a piece of a line `width` cells wide: only as much of it as the line can show.
std::string shown_symbol(std::string_view sym, std::uint16_t width) {
    return std::string(tui::Buffer::readable_part(sym, width));
}

Line leaders_line(const Aggregates& a, std::uint16_t width) {
    Line line = {{"$ Leaders:  ", gray()}};
    if (a.leaders.entries().empty()) {
        line.push_back({"no data", gray()});
        return line;
    }
    bool first = true;
    for (const auto& [sym, dvol] : a.leaders.entries()) {
        if (!first) line.push_back({SEPARATOR, {}});
        first = false;
        line.push_back({shown_symbol(sym, width), tui::fg(palette::WHITE).with(tui::Bold)});
        line.push_back({concat({" ", fmt_dollars(dvol)}), {}});
    }
    return line;
}

Line breakers_line(const Aggregates& a, std::uint16_t width) {
    Line line = {{"HOD Breaks:  ", gray()}, {concat({std::to_string(a.breakers), " symbols"}), {}}};
    if (a.breakers == 0) return line;
    line.push_back({"  \u00b7  Top: ", {}});
    bool first = true;
    for (const auto& [sym, count] : a.top_breakers.entries()) {
        if (!first) line.push_back({"  ", {}});
        first = false;
        line.push_back({shown_symbol(sym, width), tui::fg(palette::YELLOW).with(tui::Bold)});
        line.push_back({concat({" ", std::to_string(count), "x"}), tui::fg(palette::YELLOW)});
    }
    return line;
}

}  // namespace

void render_summary(const App& app, tui::Buffer& frame, tui::Rect area) {
    tui::Block block;
    block.title_top_left = Line{{" vantrel Scanner ", {}}};
    block.title_bottom_right = Line{{concat({" v", VERSION, " "}), gray()}};
    const tui::Rect inner = tui::draw_block(block, area, frame);
    if (inner.empty()) return;
    thread_local SectorSums sectors;
    sectors.clear();
    Aggregates a(sectors);
    aggregate(app, a);
    const Line lines[] = {breadth_line(app.connected, a), sectors_line(a), leaders_line(a, inner.width),
                          breakers_line(a, inner.width)};
    tui::draw_paragraph(lines, inner, frame);
}

}  // namespace tickdeck
