#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "data/tabs.hpp"
#include "tui/widgets.hpp"
#include "format.hpp"
#include "palette.hpp"
#include "panels.hpp"
#include "text.hpp"

namespace tickdeck {
namespace {

using tui::Span;
using tui::Style;
using tui::TableRow;

Style color(tui::Color c) { return tui::fg(c); }

// One column of a table: its name, its width in cells (with one blank cell between columns),
// and what a row shows in it. Every cell starts with a blank, so a cell builder is given the
// `chars` that follow it: the width less one.
template <class Row>
struct Column {
    std::string_view name;
    std::uint16_t width;
    Span (*cell)(const Row& row, std::size_t chars);
};

// The header text: a blank, then the name, padded to the column's width.
template <class Row>
std::string header_text(const Column<Row>& column) {
    return pad_right(concat({" ", column.name}), column.width);
}

// Only as much of the symbol as its cell can show is copied: feed text has no length limit.
Span symbol_cell(const std::string& sym, std::size_t chars) {
    const std::string_view shown = tui::Buffer::readable_part(sym, chars + 1);
    return {concat({" ", pad_right(shown, chars)}), tui::fg(palette::WHITE).with(tui::Bold)};
}

Span number(std::string_view text, std::size_t chars, Style style = {}) { return {number_cell(text, chars), style}; }

// A signed percentage: "-" in dark gray when absent, else coloured by its sign.
Span percent_cell(const std::optional<double>& v, std::size_t chars) {
    if (!v) return number("-", chars, color(palette::DARK_GRAY));
    return number(fmt_pct(*v), chars, color(palette::sign_color(*v)));
}

Span rvol_cell(const std::optional<double>& v, std::size_t chars) {
    if (!v) return number("-", chars, color(palette::DARK_GRAY));
    return number(fmt_rvol(*v), chars, color(*v >= 2.0 ? palette::CYAN : palette::WHITE));
}

// With one blank cell between columns, the regular set spans 85 cells, the after-hours set 52.
const Column<SymbolRow> REGULAR_COLUMNS[] = {
    {"Sym", 7, [](const SymbolRow& r, std::size_t n) { return symbol_cell(r.sym, n); }},
    {"Last", 8, [](const SymbolRow& r, std::size_t n) { return number(fmt_price(r.last), n); }},
    {"Chg%", 8, [](const SymbolRow& r, std::size_t n) { return percent_cell(r.chg, n); }},
    {"Vol", 8, [](const SymbolRow& r, std::size_t n) { return number(fmt_volume(r.vol), n); }},
    {"RVol", 7, [](const SymbolRow& r, std::size_t n) { return rvol_cell(r.rvol, n); }},
    {"Gap%", 8, [](const SymbolRow& r, std::size_t n) { return percent_cell(r.gap, n); }},
    {"HOD", 8, [](const SymbolRow& r, std::size_t n) { return number(fmt_price(r.hod), n); }},
    {"HOD#", 7,
     [](const SymbolRow& r, std::size_t n) {
         return number(std::to_string(r.hodc), n, color(r.hodc == 0 ? palette::DARK_GRAY : palette::YELLOW));
     }},
    {"$Vol", 8, [](const SymbolRow& r, std::size_t n) { return number(fmt_dollars(r.dvol), n); }},
    {"VPM", 7, [](const SymbolRow& r, std::size_t n) { return number(fmt_volume(r.vpm), n); }},
};

const Column<AhRow> AFTER_HOURS_COLUMNS[] = {
    {"Sym", 7, [](const AhRow& r, std::size_t n) { return symbol_cell(r.sym, n); }},
    {"Last", 8, [](const AhRow& r, std::size_t n) { return number(fmt_price(r.last), n); }},
    {"Chg%", 8, [](const AhRow& r, std::size_t n) { return percent_cell(r.chg, n); }},
    {"Prev", 8, [](const AhRow& r, std::size_t n) { return number(fmt_price(r.prev), n, color(palette::DARK_GRAY)); }},
    {"Vol", 8, [](const AhRow& r, std::size_t n) { return number(fmt_volume(r.vol), n); }},
    {"$Vol", 8, [](const AhRow& r, std::size_t n) { return number(fmt_dollars(r.dvol), n); }},
};

// A view's colour: its header's, and its tab's background on the tab bar while it is current.
tui::Color accent(TabSource source) { return source == TabSource::AfterHours ? palette::CYAN : palette::WHITE; }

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
        const Style active = Style{}.with_fg(palette::BLACK).with_bg(accent(TABS[i].source)).with(tui::Bold);
        line.push_back({concat({"[", TABS[i].label, "]"}), app.tab == i ? active : inactive});
    }
    if (app.search_mode) {
        line.push_back({"  ", {}});
        line.push_back({concat({"Search: ", app.search_query, "_"}), color(palette::YELLOW)});
    } else if (!app.search_query.empty()) {
        line.push_back({"  ", {}});
        line.push_back({concat({"Filter: ", app.search_query}), color(palette::CYAN)});
    }
    return line;
}

// The parts of the table panel inside its border, top to bottom: the tab bar, a blank row,
// the table (its header row included) and the footer. Nothing when the inner area is below
// 4 rows: the panel is then its border alone.
struct PanelParts {
    tui::Rect bar, table, footer;
};
std::optional<PanelParts> panel_parts(tui::Rect inner) {
    if (inner.height < 4) return std::nullopt;
    const auto parts = tui::split_vertical(
        inner, {tui::Constraint::fixed(1), tui::Constraint::fixed(1), tui::Constraint::fill(), tui::Constraint::fixed(1)});
    return PanelParts{parts[0], parts[2], parts[3]};
}

// The rows of the list that fit under the header of a table area `height` high.
std::size_t rows_that_fit(std::uint16_t height) { return height > 0 ? height - 1u : 0u; }

// The table of the visible window: `rows` holds the window's rows alone, first row first.
template <class Row>
tui::Table build_table(std::span<const Row* const> rows, std::span<const Column<Row>> columns,
                       tui::Color header_color) {
    tui::Table table;
    table.widths.reserve(columns.size());
    table.header.cells.reserve(columns.size());
    for (const Column<Row>& c : columns) {
        table.widths.push_back(c.width);
        table.header.cells.push_back({header_text(c), {}});
    }
    table.header.style = Style{}.with_fg(header_color).with(tui::Bold | tui::Underlined);
    table.rows.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::vector<Span> cells;
        cells.reserve(columns.size());
        for (const Column<Row>& c : columns) cells.push_back(c.cell(*rows[i], c.width - 1u));
        table.rows.push_back({std::move(cells), row_style(i)});
    }
    return table;
}

}  // namespace

std::size_t table_data_rows(tui::Rect area) {
    const auto parts = panel_parts(area.inner(1));
    return parts ? rows_that_fit(parts->table.height) : 0;
}

void render_table(const App& app, tui::Buffer& frame, tui::Rect area) {
    const auto parts = panel_parts(tui::draw_block(tui::Block{}, area, frame));
    if (!parts) return;

    const tui::Line bar_line = tab_bar(app);
    tui::draw_paragraph({&bar_line, 1}, parts->bar, frame);

    // A tab beyond the table shows the regular columns without rows; the keyboard never
    // selects one.
    const TabSource source = app.tab < TABS.size() ? TABS[app.tab].source : TabSource::Rows;
    const std::size_t fit = rows_that_fit(parts->table.height);
    std::size_t row_count = 0;
    if (source == TabSource::AfterHours) {
        // The list is counted; only the rows of the window are looked up and formatted.
        const AfterHoursView view = after_hours_view(app, app.scroll_offset, fit);
        row_count = view.total;
        tui::draw_table(build_table<AhRow>(std::span<const AhRow* const>(view.shown), AFTER_HOURS_COLUMNS, accent(source)),
                        parts->table, frame);
    } else {
        // The list's storage is kept from frame to frame; its content is rebuilt every frame.
        thread_local std::vector<const SymbolRow*> rows;
        tab_rows(app, rows);
        row_count = rows.size();
        const Window w = visible_window(app.scroll_offset, rows.size(), fit);
        const std::span<const SymbolRow* const> shown(rows.data() + w.start, w.count);
        tui::draw_table(build_table<SymbolRow>(shown, REGULAR_COLUMNS, accent(source)), parts->table, frame);
    }
    render_footer(app.scroll_offset, row_count, frame, parts->footer);
}

}  // namespace tickdeck
