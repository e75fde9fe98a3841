#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/tabs.hpp"
#include "text/utf8.hpp"
#include "tui/widgets.hpp"
#include "format.hpp"
#include "palette.hpp"
#include "panels.hpp"
#include "cells.hpp"

namespace tickdeck {
namespace {

using tui::LineWriter;
using tui::Style;

Style color(tui::Color c) {
    return tui::fg(c);
}

// The blank cells between two columns.
constexpr std::uint16_t column_gap = 1;

// One column of a table: its name, its width in cells (with column_gap between columns), and
// what a row shows in it. Every cell starts with a blank, so a cell writer is given the
// `chars` that follow it: the width less one.
template <class Row>
struct Column {
    std::string_view name;
    std::uint16_t width;
    void (*cell)(LineWriter out, const Row& row, std::size_t chars);
};

// The columns' widths, in order.
template <class Row, std::size_t N>
constexpr std::array<std::uint16_t, N> widths_of(const Column<Row> (&columns)[N]) {
    std::array<std::uint16_t, N> widths{};
    for (std::size_t i = 0; i < N; ++i) widths[i] = columns[i].width;
    return widths;
}

// The header text: a blank, then the name, padded to the column's width.
template <class Row>
std::string header_text(const Column<Row>& column) {
    return pad_right(concat({" ", column.name}), column.width);
}

// A blank, then the symbol padded to `chars` characters. Only as much of the symbol as its
// cell can show is measured: feed text has no length limit.
void symbol_cell(LineWriter out, const std::string& sym, std::size_t chars) {
    const std::string_view shown = tui::Buffer::readable_part(sym, chars + 1);
    const std::size_t n = char_count(shown);
    out.put({" ", shown, spaces(n < chars ? chars - n : 0)},
            tui::fg(palette::white).with(tui::Bold));
}

void number(LineWriter out, std::string_view text, std::size_t chars, Style style = {}) {
    out.put(number_cell(text, chars), style);
}

// A signed percentage: "-" in dark gray when absent, else coloured by its sign.
void percent_cell(LineWriter out, const std::optional<double>& v, std::size_t chars) {
    if (!v) return number(out, "-", chars, color(palette::dark_gray));
    number(out, fmt_pct(*v), chars, color(palette::sign_color(*v)));
}

void rvol_cell(LineWriter out, const std::optional<double>& v, std::size_t chars) {
    if (!v) return number(out, "-", chars, color(palette::dark_gray));
    number(out, fmt_rvol(*v), chars, color(*v >= 2.0 ? palette::cyan : palette::white));
}

// With one blank cell between columns, the regular set spans 85 cells, the after-hours set 52;
// a narrower table shows the columns that fit whole (columns_that_fit).
constexpr Column<SymbolRow> regular_columns[] = {
    {"Sym", 7, [](LineWriter o, const SymbolRow& r, std::size_t n) { symbol_cell(o, r.sym, n); }},
    {"Last", 8,
     [](LineWriter o, const SymbolRow& r, std::size_t n) { number(o, fmt_price(r.last), n); }},
    {"Chg%", 8, [](LineWriter o, const SymbolRow& r, std::size_t n) { percent_cell(o, r.chg, n); }},
    {"Vol", 8,
     [](LineWriter o, const SymbolRow& r, std::size_t n) { number(o, fmt_volume(r.vol), n); }},
    {"RVol", 7, [](LineWriter o, const SymbolRow& r, std::size_t n) { rvol_cell(o, r.rvol, n); }},
    {"Gap%", 8, [](LineWriter o, const SymbolRow& r, std::size_t n) { percent_cell(o, r.gap, n); }},
    {"HOD", 8,
     [](LineWriter o, const SymbolRow& r, std::size_t n) { number(o, fmt_price(r.hod), n); }},
    {"HOD#", 7,
     [](LineWriter o, const SymbolRow& r, std::size_t n) {
         number(o, std::to_string(r.hodc), n,
                color(r.hodc == 0 ? palette::dark_gray : palette::yellow));
     }},
    {"$Vol", 8,
     [](LineWriter o, const SymbolRow& r, std::size_t n) { number(o, fmt_dollars(r.dvol), n); }},
    {"VPM", 7,
     [](LineWriter o, const SymbolRow& r, std::size_t n) { number(o, fmt_volume(r.vpm), n); }},
};

constexpr Column<AhRow> after_hours_columns[] = {
    {"Sym", 7, [](LineWriter o, const AhRow& r, std::size_t n) { symbol_cell(o, r.sym, n); }},
    {"Last", 8,
     [](LineWriter o, const AhRow& r, std::size_t n) { number(o, fmt_price(r.last), n); }},
    {"Chg%", 8, [](LineWriter o, const AhRow& r, std::size_t n) { percent_cell(o, r.chg, n); }},
    {"Prev", 8,
     [](LineWriter o, const AhRow& r, std::size_t n) {
         number(o, fmt_price(r.prev), n, color(palette::dark_gray));
     }},
    {"Vol", 8,
     [](LineWriter o, const AhRow& r, std::size_t n) { number(o, fmt_volume(r.vol), n); }},
    {"$Vol", 8,
     [](LineWriter o, const AhRow& r, std::size_t n) { number(o, fmt_dollars(r.dvol), n); }},
};
constexpr auto regular_widths = widths_of(regular_columns);
constexpr auto after_hours_widths = widths_of(after_hours_columns);

// How many columns, from the first, fit whole in `width` cells. A column that would be cut at
// the edge is left out with all those after it, header and rows alike, and the cells it would
// have taken stay blank: a cut number would pass for another ("24." for "24.18"). The
// symbol column stays first, so a table narrower than it shows no column at all.
template <std::size_t N>
std::size_t columns_that_fit(const std::array<std::uint16_t, N>& widths, std::uint16_t width) {
    std::uint32_t used = 0;
    for (std::size_t n = 0; n < N; ++n) {
        used += (n > 0 ? column_gap : 0u) + widths[n];
        if (used > width) return n;
    }
    return N;
}

// A view's colour: its header's, and its tab's background on the tab bar while it is current.
tui::Color accent(TabSource source) {
    return source == TabSource::AfterHours ? palette::cyan : palette::white;
}

// The stripe belongs to the screen position: even rows keep the default background that the
// frame starts with, odd rows are on the stripe.
Style row_style(std::size_t position) {
    return position % 2 == 0 ? Style{} : Style{}.with_bg(palette::stripe);
}

void tab_bar(LineWriter line, const App& app) {
    const Style inactive = color(palette::dark_gray);
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        if (i > 0) line.put(" ");
        const Style active =
            Style{}.with_fg(palette::black).with_bg(accent(tabs[i].source)).with(tui::Bold);
        line.put({"[", tabs[i].label, "]"}, app.tab == i ? active : inactive);
    }
    if (app.search_mode) {
        line.put("  ").put({"Search: ", app.search_query, "_"}, color(palette::yellow));
    } else if (!app.search_query.empty()) {
        line.put("  ").put({"Filter: ", app.search_query}, color(palette::cyan));
    }
}

// The parts of the table panel inside its border, top to bottom: the tab bar, a blank row,
// the table (its header row included) and the footer. Nothing when the inner area is below
// 4 rows: the panel is then its border alone.
struct PanelParts {
    tui::Rect bar, table, footer;
};
std::optional<PanelParts> panel_parts(tui::Rect inner) {
    if (inner.height < 4) return std::nullopt;
    const auto parts =
        tui::split_vertical(inner, {tui::Constraint::fixed(1), tui::Constraint::fixed(1),
                                    tui::Constraint::fill(), tui::Constraint::fixed(1)});
    return PanelParts{parts[0], parts[2], parts[3]};
}

// The rows of the list that fit under the header of a table area `height` high.
std::size_t rows_that_fit(std::uint16_t height) {
    return height > 0 ? height - 1u : 0u;
}

// Asks for every line of the rows the table is about to show before it draws the first: the
// rows lie scattered over the store, and the feed has pushed them out of this core's caches
// since the frame before.
template <class Row>
void prefetch_rows(std::span<const Row* const> rows) {
    for (const Row* row : rows) prefetch_lines(*row);
}

// The table of the visible window, drawn into `area` in the columns that fit it whole: `rows`
// holds the window's rows alone, first row first.
template <class Row, std::size_t N>
void render_rows(std::span<const Row* const> rows, const Column<Row> (&columns)[N],
                 const std::array<std::uint16_t, N>& widths, tui::Color header_color,
                 tui::Rect area, tui::Buffer& frame) {
    prefetch_rows(rows);
    const std::size_t fit = columns_that_fit(widths, area.width);
    const std::span<const Column<Row>> shown(columns, fit);
    tui::TableWriter table(frame, area, std::span(widths).first(fit), column_gap);
    if (!table.row(Style{}.with_fg(header_color).with(tui::Bold | tui::Underlined))) return;
    for (const Column<Row>& c : shown) table.cell().put(header_text(c));
    for (std::size_t i = 0; i < rows.size() && table.row(row_style(i)); ++i) {
        for (const Column<Row>& c : shown) c.cell(table.cell(), *rows[i], c.width - 1u);
    }
}

}  // namespace

std::size_t table_data_rows(tui::Rect area) {
    const auto parts = panel_parts(area.inner(1));
    return parts ? rows_that_fit(parts->table.height) : 0;
}

void render_table(const App& app, tui::Buffer& frame, tui::Rect area, FrameScratch& scratch) {
    const auto parts = panel_parts(tui::render_block(tui::Block{}, area, frame));
    if (!parts) return;

    tab_bar(tui::line_at(parts->bar, 0, frame), app);

    // A tab beyond the table shows the regular columns without rows; the keyboard never
    // selects one.
    const TabSource source = app.tab < tabs.size() ? tabs[app.tab].source : TabSource::Rows;
    const std::size_t fit = rows_that_fit(parts->table.height);
    std::size_t row_count = 0;
    if (source == TabSource::AfterHours) {
        // The list is counted; only the rows of the window are looked up and formatted.
        const AfterHoursView view = after_hours_view(app, app.scroll_offset, fit);
        row_count = view.total;
        render_rows<AhRow>(view.shown, after_hours_columns, after_hours_widths, accent(source),
                           parts->table, frame);
    } else {
        // The list's storage is the scratch's; its content is rebuilt every frame.
        std::vector<const SymbolRow*>& rows = scratch.rows;
        app.get_rows(rows, scratch.ranking);
        row_count = rows.size();
        const Window w = visible_window(app.scroll_offset, rows.size(), fit);
        const std::span<const SymbolRow* const> shown(rows.data() + w.start, w.count);
        render_rows<SymbolRow>(shown, regular_columns, regular_widths, accent(source), parts->table,
                               frame);
    }
    render_footer(app.scroll_offset, row_count, frame, parts->footer);
}

}  // namespace tickdeck
