#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/tabs.hpp"
#include "tui/widgets.hpp"
#include "ui/format.hpp"
#include "ui/palette.hpp"
#include "ui/panels.hpp"
#include "ui/text.hpp"

namespace tickdeck {
namespace {

using tui::Span;
using tui::Style;
using tui::TableRow;

// Column widths; with one blank cell between columns they span 85 and 52 cells.
const std::vector<std::uint16_t> REGULAR_WIDTHS = {7, 8, 8, 8, 7, 8, 8, 7, 8, 7};
const std::vector<std::uint16_t> AFTER_HOURS_WIDTHS = {7, 8, 8, 8, 8, 8};
const char* const REGULAR_HEADERS[] = {" Sym   ",  " Last   ", " Chg%   ", " Vol    ", " RVol  ",
                                       " Gap%   ", " HOD    ", " HOD#  ",  " $Vol   ", " VPM   "};
const char* const AFTER_HOURS_HEADERS[] = {" Sym   ", " Last   ", " Chg%   ", " Prev   ", " Vol    ", " $Vol   "};
constexpr std::size_t SYMBOL_CHARS = 6;

Style color(tui::Color c) { return tui::fg(c); }

// Only as much of the symbol as its cell can show is copied: feed text has no length limit.
Span symbol_cell(const std::string& sym) {
    const std::string_view shown = tui::Buffer::readable_part(sym, SYMBOL_CHARS + 1);
    return {concat({" ", pad_right(shown, SYMBOL_CHARS)}), tui::fg(palette::WHITE).with(tui::Bold)};
}

// A signed percentage: "-" in dark gray when absent, else coloured by its sign.
Span percent_cell(const std::optional<double>& v) {
    if (!v) return {number_cell("-", 7), color(palette::DARK_GRAY)};
    return {number_cell(fmt_pct(*v), 7), color(palette::sign_color(*v))};
}

Span rvol_cell(const std::optional<double>& v) {
    if (!v) return {number_cell("-", 6), color(palette::DARK_GRAY)};
    return {number_cell(fmt_rvol(*v), 6), color(*v >= 2.0 ? palette::CYAN : palette::WHITE)};
}

std::vector<Span> regular_cells(const SymbolRow& r) {
    return {
        symbol_cell(r.sym),
        {number_cell(fmt_price(r.last), 7), {}},
        percent_cell(r.chg),
        {number_cell(fmt_volume(r.vol), 7), {}},
        rvol_cell(r.rvol),
        percent_cell(r.gap),
        {number_cell(fmt_price(r.hod), 7), {}},
        {number_cell(std::to_string(r.hodc), 6), color(r.hodc == 0 ? palette::DARK_GRAY : palette::YELLOW)},
        {number_cell(fmt_dollars(r.dvol), 7), {}},
        {number_cell(fmt_volume(r.vpm), 6), {}},
    };
}

std::vector<Span> after_hours_cells(const AhRow& r) {
    return {
        symbol_cell(r.sym),
        {number_cell(fmt_price(r.last), 7), {}},
        percent_cell(r.chg),
        {number_cell(fmt_price(r.prev), 7), color(palette::DARK_GRAY)},
        {number_cell(fmt_volume(r.vol), 7), {}},
        {number_cell(fmt_dollars(r.dvol), 7), {}},
    };
}

// The stripe belongs to the screen position: even rows on the default background, odd
// rows on the stripe.
Style row_style(std::size_t position) {
    return Style{}.with_bg(position % 2 == 0 ? palette::DEFAULT : palette::STRIPE);
}

tui::Line tab_bar(const App& app) {
    const Style inactive = color(palette::DARK_GRAY);
    tui::Line line;
    for (std::size_t i = 0; i < TABS.size(); ++i) {
        if (i > 0) line.push_back({" ", {}});
        const Style active = Style{}.with_fg(palette::BLACK).with_bg(palette::WHITE).with(tui::Bold);
        line.push_back({concat({"[", TABS[i].label, "]"}), app.tab == i ? active : inactive});
    }
    line.push_back({" ", {}});
    const Style ah_active = Style{}.with_fg(palette::BLACK).with_bg(palette::CYAN).with(tui::Bold);
    line.push_back({"[9:AH]", app.tab == AFTER_HOURS_TAB ? ah_active : inactive});
    if (app.search_mode) {
        line.push_back({"  ", {}});
        line.push_back({concat({"Search: ", app.search_query, "_"}), color(palette::YELLOW)});
    } else if (!app.search_query.empty()) {
        line.push_back({"  ", {}});
        line.push_back({concat({"Filter: ", app.search_query}), color(palette::CYAN)});
    }
    return line;
}

// The rows of the list that fit under the header of a table area `height` high.
std::size_t rows_that_fit(std::uint16_t height) { return height > 0 ? height - 1u : 0u; }

// The table of the visible window: `rows` holds the window's rows alone, first row first.
template <class Row, class Cells>
tui::Table build_table(std::span<const Row* const> rows, const std::vector<std::uint16_t>& widths,
                       std::span<const char* const> headers, tui::Color header_color, Cells cells) {
    tui::Table table;
    table.widths = widths;
    for (const char* h : headers) table.header.cells.push_back({h, {}});
    table.header.style = Style{}.with_fg(header_color).with(tui::Bold | tui::Underlined);
    table.rows.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) table.rows.push_back({cells(*rows[i]), row_style(i)});
    return table;
}

}  // namespace

void render_table(const App& app, tui::Buffer& frame, tui::Rect area) {
    const tui::Rect inner = tui::draw_block(tui::Block{}, area, frame);
    if (inner.height < 4) return;
    const auto parts = tui::split_vertical(
        inner, {tui::Constraint::fixed(1), tui::Constraint::fixed(1), tui::Constraint::fill(), tui::Constraint::fixed(1)});
    const tui::Rect bar = parts[0], table_area = parts[2], footer = parts[3];

    const tui::Line bar_line = tab_bar(app);
    tui::draw_paragraph({&bar_line, 1}, bar, frame);

    std::size_t row_count = 0;
    if (app.tab == AFTER_HOURS_TAB) {
        // The list is counted; only the rows of the window are looked up and formatted.
        const AfterHoursView view = after_hours_view(app, app.scroll_offset, rows_that_fit(table_area.height));
        row_count = view.total;
        tui::draw_table(build_table(std::span<const AhRow* const>(view.shown), AFTER_HOURS_WIDTHS, AFTER_HOURS_HEADERS, palette::CYAN, after_hours_cells),
                        table_area, frame);
    } else {
        // A tab beyond the table has no rows; the keyboard never selects one.
        // The list's storage is kept from frame to frame; its content is rebuilt every frame.
        thread_local std::vector<const SymbolRow*> rows;
        tab_rows(app, rows);
        row_count = rows.size();
        const Window w = visible_window(app.scroll_offset, rows.size(), rows_that_fit(table_area.height));
        const std::span<const SymbolRow* const> shown(rows.data() + w.start, w.count);
        tui::draw_table(build_table(shown, REGULAR_WIDTHS, REGULAR_HEADERS, palette::WHITE, regular_cells), table_area,
                        frame);
    }
    render_footer(app.scroll_offset, row_count, frame, footer);
}

}  // namespace tickdeck
