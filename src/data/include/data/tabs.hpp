// The tab table, the filters, the search match and the after-hours list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/app.hpp"
#include "data/rows.hpp"

namespace tickdeck {

// The value a tab orders by: vol, chg, gap, tc, hodc, vpm or sym.
enum class SortKey : std::uint8_t { Vol, Chg, Gap, Tc, Hodc, Vpm, Sym };

// A filter looks at a row's keys (keys_of), which is what the walks over every row read.
using RowFilter = bool (*)(const RowKeys&);
// Accepts every row.
bool no_filter(const RowKeys&);
// Accepts a row whose chg is present and above 0.
bool gainers_filter(const RowKeys&);
// Accepts a row whose chg is present and below 0.
bool losers_filter(const RowKeys&);
// Accepts a row whose hodc is not 0.
bool hod_filter(const RowKeys&);

// Where a view's rows come from: the rows map, chosen and ordered by the view's filter and
// sort fields, or the after-hours list, in received order and uncapped (the filter and sort
// fields are then unused).
enum class TabSource : std::uint8_t { Rows, AfterHours };

// One of the nine views: which rows, in which order. A missing chg or gap orders as 0;
// by_abs compares absolute values; sym orders by unsigned bytes.
struct TabSpec {
    std::string_view label;
    RowFilter filter;
    SortKey sort_key;
    bool ascending;
    bool by_abs;
    TabSource source;
};

// The views indexed by App::tab, each selected by the digit its label starts with; the last
// one is the after-hours view.
extern const std::array<TabSpec, 9> tabs;
inline constexpr std::size_t after_hours_tab = 8;

// The search text upper-cased by the full Unicode mapping ("straße" gives "STRASSE").
std::string search_upper(std::string_view query);
// Whether a row with this symbol and name matches the upper-cased query `q`: an empty q
// matches all; else sym holds q byte for byte, or the upper-cased name holds q.
bool search_matches(std::string_view q, std::string_view sym,
                    const std::optional<std::string>& name);

// Whether `row` belongs to `spec`'s list for the upper-cased query `q`: the filter accepts it,
// its last is above 0 and it matches the search.
bool row_admitted(const TabSpec& spec, std::string_view q, const SymbolRow& row);

// A row as a tab's list ranks it: its sort key, its place in the walk over the store (which
// breaks ties) and the row.
template <class Key>
struct RankedRow {
    Key key;
    std::size_t order;
    const SymbolRow* row;
};

// The storage a tab's list is ranked in: while the list is longer than its cap, a heap of the
// best rows seen so far, one vector for each kind of sort key. Its caller keeps it from one list
// to the next, so a warm call allocates nothing; no content passes from one call to the next.
// A large list once ranked does not keep its memory for good. One per caller: two threads
// ranking at once need one each.
struct RowsScratch {
    std::vector<RankedRow<std::int64_t>> by_count;
    std::vector<RankedRow<double>> by_real;
    std::vector<RankedRow<std::string_view>> by_text;
};

// The after-hours rows that match the search, copied, in stored order, uncapped.
std::vector<AhRow> after_hours_rows(const App& app);
// How many after-hours rows match the search: the length of after_hours_rows, counted without
// copying (without walking the rows at all when there is no search).
std::uint64_t after_hours_count(const App& app);

// The rows of a list of `rows` rows shown from the scroll offset: they start at the offset, or
// at the last row when the offset lies past it, and number at most `fit`.
struct Window {
    std::size_t start = 0;
    std::size_t count = 0;
};
Window visible_window(std::uint64_t scroll_offset, std::size_t rows, std::size_t fit);

// The after-hours list as the table shows it: its length, and the rows of its visible window
// (by address into app.ah_rows), found in one walk without copying (without walking the rows
// at all when there is no search).
struct AfterHoursView {
    std::size_t total = 0;
    std::vector<const AhRow*> shown;
};
AfterHoursView after_hours_view(const App& app, std::uint64_t scroll_offset, std::size_t fit);

}  // namespace tickdeck
