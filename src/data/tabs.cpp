#include "data/tabs.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <type_traits>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tickdeck {

bool no_filter(const RowKeys&) {
    return true;
}
bool gainers_filter(const RowKeys& row) {
    return row.chg && *row.chg > 0;
}
bool losers_filter(const RowKeys& row) {
    return row.chg && *row.chg < 0;
}
bool hod_filter(const RowKeys& row) {
    return row.hodc != 0;
}

const std::array<TabSpec, 9> tabs = {{
    {"1:Volume", no_filter, SortKey::Vol, false, false, TabSource::Rows},
    {"2:Gainers", gainers_filter, SortKey::Chg, false, false, TabSource::Rows},
    {"3:Losers", losers_filter, SortKey::Chg, true, false, TabSource::Rows},
    {"4:Gaps", no_filter, SortKey::Gap, false, true, TabSource::Rows},
    {"5:Active", no_filter, SortKey::Tc, false, false, TabSource::Rows},
    {"6:HOD", hod_filter, SortKey::Hodc, false, false, TabSource::Rows},
    {"7:Vol/Min", no_filter, SortKey::Vpm, false, false, TabSource::Rows},
    {"8:All", no_filter, SortKey::Sym, true, false, TabSource::Rows},
    {"9:AH", no_filter, SortKey::Sym, false, false, TabSource::AfterHours},
}};

namespace {

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

// Full Unicode upper-casing for text that is not all ASCII (one character may become several).
std::string unicode_upper(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Whether `text`, upper-cased, holds `q`. ASCII text is compared byte by byte with its letters
// raised, without building the upper-cased copy.
bool upper_contains(std::string_view text, std::string_view q) {
    if (is_ascii(text)) {
        return std::search(text.begin(), text.end(), q.begin(), q.end(),
                           [](char t, char c) { return ascii_upper(t) == c; }) != text.end();
    }
    return unicode_upper(text).find(q) != std::string::npos;
}

// Whether `spec`'s list admits the row whose keys are `keys` for the upper-cased query `q`: the
// filter accepts it, its last is above 0 and it matches the search. The row itself is read only
// for a search.
bool admitted(const TabSpec& spec, std::string_view q, const RowKeys& keys, const SymbolRow& row) {
    return spec.filter(keys) && keys.last > 0 &&
           (q.empty() || search_matches(q, row.sym, row.name));
}

// Calls f(keys, position) for every row that `spec`'s list admits for `q`, in the store's order.
// The walk reads the rows' keys.
template <class F>
void for_each_admitted(const App& app, const TabSpec& spec, std::string_view q, F f) {
    const std::span<const RowKeys> keys = app.rows.keys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        app.rows.prefetch_keys_after(i);
        if (admitted(spec, q, keys[i], app.rows.row(i))) f(keys[i], i);
    }
}

// The scratch's vector for rows ranked by a `Key`.
template <class Key>
std::vector<RankedRow<Key>>& ranked_in(RowsScratch& scratch) {
    if constexpr (std::is_same_v<Key, double>) {
        return scratch.by_real;
    } else if constexpr (std::is_same_v<Key, std::string_view>) {
        return scratch.by_text;
    } else {
        static_assert(std::is_same_v<Key, std::int64_t>);
        return scratch.by_count;
    }
}

// A missing value orders as 0; NaN cannot come from the feed, and ordering it as 0 keeps the
// comparison a strict weak order whatever the state holds.
double real_key(PackedReal v, bool by_abs) {
    double d = v.value_or(0.0);
    if (std::isnan(d)) d = 0.0;
    return by_abs ? std::fabs(d) : d;
}

// The first `cap` admitted rows in the tab's order, ties in walk order, by address, into
// `out`. Rows are compared by key and walk position, so no two compare equal and any correct
// selection gives what a stable sort of the whole list, cut at `cap`, would. While the cap is
// below the number of rows, a heap keeps the best `cap` seen so far, its worst on top, so most
// rows cost one comparison; the heap lies in the caller's scratch, which keeps its storage.
template <class Key, class KeyOf>
void ordered_rows(const App& app, const TabSpec& spec, std::string_view q, std::size_t cap,
                  KeyOf key_of, std::vector<const SymbolRow*>& out, RowsScratch& scratch) {
    using Entry = RankedRow<Key>;
    std::vector<Entry>& entries = ranked_in<Key>(scratch);
    entries.clear();
    const bool ascending = spec.ascending;
    auto before = [ascending](const Entry& a, const Entry& b) {
        if (a.key != b.key) return ascending ? a.key < b.key : b.key < a.key;
        return a.order < b.order;
    };
    std::size_t order = 0;
    if (cap < app.rows.size()) {
        for_each_admitted(app, spec, q, [&](const RowKeys& keys, std::size_t position) {
            Entry entry{key_of(keys, position), order++, nullptr};
            if (entries.size() == cap) {
                // Most rows lose to the worst row kept, and only then is the row looked up.
                if (!before(entry, entries.front())) return;
                std::pop_heap(entries.begin(), entries.end(), before);
                entries.pop_back();
            }
            entry.row = &app.rows.row(position);
            entries.push_back(entry);
            std::push_heap(entries.begin(), entries.end(), before);
        });
        std::sort_heap(entries.begin(), entries.end(), before);
    } else {
        for_each_admitted(app, spec, q, [&](const RowKeys& keys, std::size_t position) {
            entries.push_back({key_of(keys, position), order++, &app.rows.row(position)});
        });
        std::sort(entries.begin(), entries.end(), before);
    }
    out.clear();
    for (const Entry& entry : entries) out.push_back(entry.row);
    // A large list once ranked does not keep its memory for good.
    if (entries.capacity() > 4 * cap && entries.capacity() > 4096)
        std::vector<Entry>().swap(entries);
}

}  // namespace

std::string search_upper(std::string_view query) {
    if (!is_ascii(query)) return unicode_upper(query);
    std::string out(query);
    for (char& c : out) c = ascii_upper(c);
    return out;
}

bool search_matches(std::string_view q, std::string_view sym,
                    const std::optional<std::string>& name) {
    if (q.empty() || sym.find(q) != std::string_view::npos) return true;
    return name && upper_contains(*name, q);
}

bool row_admitted(const TabSpec& spec, std::string_view q, const SymbolRow& row) {
    return admitted(spec, q, keys_of(row), row);
}

void App::get_rows(std::vector<const SymbolRow*>& out, RowsScratch& scratch) const {
    out.clear();
    if (tab >= tabs.size() || max_rows == 0) return;
    const TabSpec& spec = tabs[tab];
    if (spec.source != TabSource::Rows) return;
    const std::string q = search_upper(search_query);
    const std::size_t cap =
        static_cast<std::size_t>(std::min<std::uint64_t>(max_rows, rows.size()));
    const App& app = *this;
    const bool by_abs = spec.by_abs;
    // The keys but the symbol are in the walk's keys; the symbol is read from the row.
    using Keys = const RowKeys&;
    using Position = std::size_t;
    switch (spec.sort_key) {
        case SortKey::Vol:
            return ordered_rows<std::int64_t>(
                app, spec, q, cap, [](Keys k, Position) { return k.vol; }, out, scratch);
        case SortKey::Tc:
            return ordered_rows<std::int64_t>(
                app, spec, q, cap, [](Keys k, Position) { return k.tc; }, out, scratch);
        case SortKey::Vpm:
            return ordered_rows<std::int64_t>(
                app, spec, q, cap, [](Keys k, Position) { return k.vpm; }, out, scratch);
        case SortKey::Hodc:
            return ordered_rows<std::int64_t>(
                app, spec, q, cap, [](Keys k, Position) { return std::int64_t{k.hodc}; }, out,
                scratch);
        case SortKey::Chg:
            return ordered_rows<double>(
                app, spec, q, cap, [by_abs](Keys k, Position) { return real_key(k.chg, by_abs); },
                out, scratch);
        case SortKey::Gap:
            return ordered_rows<double>(
                app, spec, q, cap, [by_abs](Keys k, Position) { return real_key(k.gap, by_abs); },
                out, scratch);
        case SortKey::Sym:
            return ordered_rows<std::string_view>(
                app, spec, q, cap,
                [&app](Keys, Position p) { return std::string_view(app.rows.row(p).sym); }, out,
                scratch);
    }
}

std::uint64_t App::total_rows() const {
    if (tab >= tabs.size()) return 0;
    const TabSpec& spec = tabs[tab];
    if (spec.source == TabSource::AfterHours) return after_hours_count(*this);
    if (max_rows == 0) return 0;
    const std::string q = search_upper(search_query);
    std::uint64_t admitted = 0;
    for_each_admitted(*this, spec, q, [&admitted](const RowKeys&, std::size_t) { ++admitted; });
    return std::min(admitted, max_rows);
}

std::vector<AhRow> after_hours_rows(const App& app) {
    const std::string q = search_upper(app.search_query);
    std::vector<AhRow> out;
    for (const AhRow& row : app.ah_rows) {
        if (search_matches(q, row.sym, row.name)) out.push_back(row);
    }
    return out;
}

std::uint64_t after_hours_count(const App& app) {
    if (app.search_query.empty()) return app.ah_rows.size();
    const std::string q = search_upper(app.search_query);
    return static_cast<std::uint64_t>(
        std::count_if(app.ah_rows.begin(), app.ah_rows.end(),
                      [&q](const AhRow& row) { return search_matches(q, row.sym, row.name); }));
}

Window visible_window(std::uint64_t scroll_offset, std::size_t rows, std::size_t fit) {
    if (rows == 0) return {};
    const std::size_t start =
        static_cast<std::size_t>(std::min<std::uint64_t>(scroll_offset, rows - 1));
    return {start, std::min(fit, rows - start)};
}

AfterHoursView after_hours_view(const App& app, std::uint64_t scroll_offset, std::size_t fit) {
    AfterHoursView view;
    if (app.search_query.empty()) {
        // Every row matches: the window is a plain slice.
        view.total = app.ah_rows.size();
        const Window w = visible_window(scroll_offset, view.total, fit);
        for (std::size_t i = 0; i < w.count; ++i) view.shown.push_back(&app.ah_rows[w.start + i]);
        return view;
    }
    // The matches from the offset on are kept as they come; the last match stands in when the
    // offset lies past the end.
    const std::string q = search_upper(app.search_query);
    const AhRow* last = nullptr;
    for (const AhRow& row : app.ah_rows) {
        if (!search_matches(q, row.sym, row.name)) continue;
        if (view.total >= scroll_offset && view.shown.size() < fit) view.shown.push_back(&row);
        ++view.total;
        last = &row;
    }
    const Window w = visible_window(scroll_offset, view.total, fit);
    if (w.start != scroll_offset) view.shown.assign(w.count, last);
    return view;
}

}  // namespace tickdeck
