// Helpers for tests that draw into an in-memory buffer and compare its rows of text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "data/app.hpp"
#include "text/utf8.hpp"
#include "tui/buffer.hpp"
#include "tui/style.hpp"
#include "version.hpp"

namespace tickdeck::testing {

// The summary panel's two border titles.
inline const std::string title = " vantrel Scanner ";
inline const std::string version_title = std::string(" v") + VERSION + " ";

inline std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// `s` padded with spaces to `width` characters (every character here is one cell wide).
inline std::string pad(std::string_view s, std::size_t width) {
    return std::string(s) + std::string(width > char_count(s) ? width - char_count(s) : 0, ' ');
}

// One row inside a box `width` cells wide.
inline std::string boxed(std::string_view inner, std::size_t width) {
    return "│" + pad(inner, width - 2) + "│";
}
inline std::string top_border(std::string_view text, std::size_t width) {
    return "┌" + std::string(text) + repeat("─", width - 2 - char_count(text)) + "┐";
}
inline std::string bottom_border(std::string_view text, std::size_t width) {
    return "└" + repeat("─", width - 2 - char_count(text)) + std::string(text) + "┘";
}

// Table cells joined by the one blank cell between columns.
inline std::string cells(std::initializer_list<std::string_view> texts) {
    std::string out;
    for (auto t : texts) {
        if (!out.empty()) out += ' ';
        out += t;
    }
    return out;
}

inline std::string dump(const tui::Buffer& buf) {
    std::string out;
    for (std::uint16_t y = 0; y < buf.area().height; ++y) out += "\"" + buf.row_text(y) + "\"\n";
    return out;
}

// Compares the rows of `buf` from row `first` on with `expected`.
inline void expect_rows(const tui::Buffer& buf, std::uint16_t first,
                        const std::vector<std::string>& expected) {
    ASSERT_LE(first + expected.size(), buf.area().height);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(buf.row_text(static_cast<std::uint16_t>(first + i)), expected[i])
            << "row " << first + i << " of\n"
            << dump(buf);
    }
}

inline tui::Buffer blank(std::uint16_t width, std::uint16_t height) {
    return tui::Buffer(tui::Rect{0, 0, width, height});
}

// A priced row with every required field set.
inline SymbolRow symbol_row(std::string sym, double last, std::int64_t vol) {
    SymbolRow r;
    r.sym = std::move(sym);
    r.last = last;
    r.vol = vol;
    return r;
}

inline void add(App& app, const SymbolRow& row) {
    app.rows.put(row);
}

// Three priced rows and one unpriced one, covering the colours and formats of the table.
inline App sample_app() {
    App app(50);
    app.connected = true;
    SymbolRow a = symbol_row("AAPL", 189.5, 52'345'678);
    a.chg = 1.234;
    a.rvol = 1.5;
    a.gap = 0.8;
    a.hod = 190.25;
    a.hodc = 3;
    a.dvol = 9'912'345'678.0;
    a.vpm = 120'000;
    a.sector = "Technology";
    add(app, a);
    SymbolRow t = symbol_row("TSLA", 0.5123, 12'000'000);
    t.chg = -3.456;
    t.hod = 0.6;
    t.dvol = 6'147'600.0;
    t.vpm = 999;
    t.sector = "Technology";
    add(app, t);
    SymbolRow l = symbol_row("LONGSYM1", 1234.5, 2'500);
    l.chg = 0.0;
    l.rvol = 2.0;
    l.gap = -0.04;
    l.hod = 1300.0;
    l.hodc = 12;
    l.dvol = 3'500.0;
    l.vpm = 1'000'000;
    l.sector = "Communication Services";
    add(app, l);
    SymbolRow z = symbol_row("ZERO", 0.0, 10);
    z.chg = 5.0;
    z.hodc = 2;
    z.dvol = 1e12;
    z.sector = "Energy";
    add(app, z);
    return app;
}

// The expected table rows of sample_app on tab 0, in the order of the tab (volume, largest first).
inline const std::string aapl_row =
    cells({" AAPL  ", "  189.50", "   +1.2%", "   52.3M", "   1.5x", "   +0.8%", "  190.25",
           "      3", "$9912.3M", "   120K"});
inline const std::string tsla_row =
    cells({" TSLA  ", "  0.5123", "   -3.5%", "   12.0M", "      -", "       -", "  0.6000",
           "      0", "   $6.1M", "    999"});
inline const std::string long_row =
    cells({" LONGSY", " 1234.50", "   +0.0%", "      2K", "   2.0x", "   -0.0%", " 1300.00",
           "     12", "     $4K", "   1.0M"});
inline const std::string regular_header =
    cells({" Sym   ", " Last   ", " Chg%   ", " Vol    ", " RVol  ", " Gap%   ", " HOD    ",
           " HOD#  ", " $Vol   ", " VPM   "});
inline const std::string after_hours_header =
    cells({" Sym   ", " Last   ", " Chg%   ", " Prev   ", " Vol    ", " $Vol   "});
inline const std::string tab_labels =
    "[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]";
inline const std::string footer_hints =
    "1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  ";

// The summary panel's four lines for a new, disconnected state.
inline const std::vector<std::string> empty_summary = {
    "\u25cf Disconnected  \u2502  0 symbols  \u2502  \u25b2 0  \u25bc 0  \u2500 0",
    "Sectors:  no data",
    "$ Leaders:  no data",
    "HOD Breaks:  0 symbols",
};
// The summary panel's four lines for sample_app. ZERO has no price: it counts as up and as a
// breaker, but not as priced nor as a leader, so flat is 3 - (2 + 1) = 0.
inline const std::vector<std::string> sample_summary = {
    "\u25cf Connected  \u2502  3 symbols  \u2502  \u25b2 2  \u25bc 1  \u2500 0",
    "Sectors:  Energy +5.0%  \u00b7  Technology -1.1%  \u00b7  Communicatio +0.0%",
    "$ Leaders:  AAPL $9912.3M  \u00b7  TSLA $6.1M  \u00b7  LONGSYM1 $4K",
    "HOD Breaks:  3 symbols  \u00b7  Top: LONGSYM1 12x  AAPL 3x  ZERO 2x",
};

// The summary panel `width` cells wide around its four `lines`: title and version on the border.
inline std::vector<std::string> summary_panel(const std::vector<std::string>& lines,
                                              std::size_t width) {
    std::vector<std::string> rows = {top_border(title, width)};
    for (const auto& line : lines) rows.push_back(boxed(line, width));
    rows.push_back(bottom_border(version_title, width));
    return rows;
}

// The table panel `width` cells wide: the tab bar `bar`, the blank row, the table's rows
// `table` (its header first, blank rows below the list included), the footer at `position`.
inline std::vector<std::string> table_panel(std::string_view bar,
                                            const std::vector<std::string>& table,
                                            std::string_view position, std::size_t width) {
    std::vector<std::string> rows = {top_border("", width), boxed(bar, width), boxed("", width)};
    for (const auto& row : table) rows.push_back(boxed(row, width));
    rows.push_back(boxed(footer_hints + std::string(position), width));
    rows.push_back(bottom_border("", width));
    return rows;
}

// Draws with `draw` into a `width` x `height` area in the middle of a larger buffer and
// checks that no cell outside the area changed.
template <class Draw>
void expect_drawn_inside(std::uint16_t width, std::uint16_t height, Draw draw) {
    tui::Buffer buf = blank(width + 4, height + 4);
    const tui::Rect area{2, 2, width, height};
    draw(buf, area);
    const tui::Cell untouched;
    for (std::uint16_t y = 0; y < buf.area().height; ++y) {
        for (std::uint16_t x = 0; x < buf.area().width; ++x) {
            const bool inside = x >= 2 && x < 2 + width && y >= 2 && y < 2 + height;
            if (!inside) {
                EXPECT_EQ(buf.at(x, y), untouched)
                    << width << "x" << height << " at " << x << "," << y;
            }
        }
    }
}

// Style checks on single cells.
inline tui::Color fg_at(const tui::Buffer& b, std::uint16_t x, std::uint16_t y) {
    return b.at(x, y).fg;
}
inline tui::Color bg_at(const tui::Buffer& b, std::uint16_t x, std::uint16_t y) {
    return b.at(x, y).bg;
}

}  // namespace tickdeck::testing
