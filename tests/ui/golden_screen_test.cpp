// One whole screen, 100 columns by 24 rows, drawn by the frame renderer from one fixed state and
// compared with the screen written out as a reader sees it. Only the text is compared: the
// panels' tests check the colours. The frame shows no clock, so the state alone fixes it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "render_helpers.hpp"
#include "ui/frame.hpp"

namespace tickdeck {
namespace {

using namespace tickdeck::testing;

SymbolRow row(std::string sym, double last, std::optional<double> chg, std::int64_t vol,
              std::optional<double> rvol, std::optional<double> gap, double hod, std::uint32_t hodc,
              double dvol, std::int64_t vpm, std::optional<std::string> sector) {
    SymbolRow r = symbol_row(std::move(sym), last, vol);
    r.chg = chg;
    r.rvol = rvol;
    r.gap = gap;
    r.hod = hod;
    r.hodc = hodc;
    r.dvol = dvol;
    r.vpm = vpm;
    r.sector = std::move(sector);
    return r;
}

// Connected, on the first tab (by volume), with six priced symbols and HALT, which has no price:
// HALT counts as up and as a breaker on the summary, and is not in the table.
App golden_state() {
    App app(50);
    app.connected = true;
    for (const SymbolRow& r : {
             row("NVDA", 121.44, 2.44, 48'210'000, 1.8, 1.12, 122.10, 4, 5'854'622'400.0, 211'400,
                 "Technology"),
             row("SNDL", 0.8731, -4.12, 31'400'000, 3.2, -2.5, 0.9420, 0, 27'415'340.0, 52'300,
                 "Healthcare"),
             row("AAPL", 189.50, 0.0, 22'345'678, std::nullopt, std::nullopt, 190.25, 2,
                 4'234'506'000.0, 18'900, "Technology"),
             row("XOM", 104.07, 1.46, 9'870'000, 0.9, 0.31, 104.88, 1, 1'027'170'900.0, 7'400,
                 "Energy"),
             row("PLTR", 24.18, std::nullopt, 1'250'000, 1.99, 0.0, 24.50, 0, 30'225'000.0, 0,
                 "Technology"),
             row("LONGTKR", 1234.56, -0.04, 45'600, 2.0, -1.26, 1250.0, 12, 56'295'936.0, 999,
                 "Communication Services"),
             row("HALT", 0.0, 5.0, 10, std::nullopt, std::nullopt, 0.0, 7, 0.0, 0, std::nullopt),
         }) {
        add(app, r);
    }
    return app;
}

// The screen of golden_state, one line per row. The summary's bottom border carries the
// program's version, so a new version redraws that line.
constexpr std::string_view golden_screen = R"(
┌ vantrel Scanner ─────────────────────────────────────────────────────────────────────────────────┐
│● Connected  │  6 symbols  │  ▲ 3  ▼ 2  ─ 1                                                       │
│Sectors:  Healthcare -4.1%  ·  Energy +1.5%  ·  Technology +1.2%                                  │
│$ Leaders:  NVDA $5854.6M  ·  AAPL $4234.5M  ·  XOM $1027.2M                                      │
│HOD Breaks:  5 symbols  ·  Top: LONGTKR 12x  HALT 7x  NVDA 4x                                     │
└───────────────────────────────────────────────────────────────────────────── v0.9.335 (b70cf797) ┘
┌──────────────────────────────────────────────────────────────────────────────────────────────────┐
│[1:Volume] [2:Gainers] [3:Losers] [4:Gaps] [5:Active] [6:HOD] [7:Vol/Min] [8:All] [9:AH]          │
│                                                                                                  │
│ Sym     Last     Chg%     Vol      RVol    Gap%     HOD      HOD#    $Vol     VPM                │
│ NVDA     121.44    +2.4%    48.2M    1.8x    +1.1%   122.10       4 $5854.6M    211K             │
│ SNDL     0.8731    -4.1%    31.4M    3.2x    -2.5%   0.9420       0   $27.4M     52K             │
│ AAPL     189.50    +0.0%    22.3M       -        -   190.25       2 $4234.5M     19K             │
│ XOM      104.07    +1.5%     9.9M    0.9x    +0.3%   104.88       1 $1027.2M      7K             │
│ PLTR      24.18        -     1.2M    2.0x    +0.0%    24.50       0   $30.2M       0             │
│ LONGTK  1234.56    -0.0%      46K    2.0x    -1.3%  1250.00      12   $56.3M     999             │
│                                                                                                  │
│                                                                                                  │
│                                                                                                  │
│                                                                                                  │
│                                                                                                  │
│                                                                                                  │
│1-9:tabs  ↑↓jk:scroll  PgUp/PgDn:page  /:search  Esc:clear  q:quit  1/6                           │
└──────────────────────────────────────────────────────────────────────────────────────────────────┘
)";

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    text.remove_prefix(1);  // the newline that opens the raw string
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

TEST(GoldenScreen, OneStateAt100By24) {
    constexpr std::uint16_t width = 100, height = 24;
    SharedApp shared(50);
    shared.app = golden_state();
    FrameScratch scratch;
    tui::Buffer buf = blank(width, height);
    render_frame(buf, shared, scratch);
    std::string drawn;
    for (std::uint16_t y = 0; y < height; ++y) drawn += buf.row_text(y) + "\n";

    // The literal itself: a full screen.
    const std::vector<std::string> expected = lines_of(golden_screen);
    EXPECT_EQ(expected.size(), height);
    std::string wanted;
    for (const std::string& line : expected) {
        EXPECT_EQ(char_count(line), width) << line;
        wanted += line + "\n";
    }
    EXPECT_EQ(drawn, wanted) << "The screen drawn:\n" << drawn;
}

}  // namespace
}  // namespace tickdeck
