// The tab table, the filters, the search match and the after-hours list.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/app.hpp"
#include "data/rows.hpp"

namespace tickdeck {

enum class SortKey : std::uint8_t { Vol, Chg, Gap, Tc, Hodc, Vpm, Sym };

using RowFilter = bool (*)(const SymbolRow&);
bool no_filter(const SymbolRow&);
bool gainers_filter(const SymbolRow&);
bool losers_filter(const SymbolRow&);
bool hod_filter(const SymbolRow&);

struct TabSpec {
    std::string_view label;
    RowFilter filter;
    SortKey sort_key;
    bool ascending;
    bool by_abs;
};

inline constexpr std::size_t AFTER_HOURS_TAB = 8;
extern const std::array<TabSpec, 8> TABS;

// The search text upper-cased by the full Unicode mapping ("straße" gives "STRASSE").
std::string search_upper(std::string_view query);
// Whether a row with this symbol and name matches the upper-cased query `q`.
bool search_matches(std::string_view q, std::string_view sym, const std::optional<std::string>& name);

// The after-hours rows that match the search, copied, in stored order, uncapped.
std::vector<AhRow> after_hours_rows(const App& app);

}  // namespace tickdeck
