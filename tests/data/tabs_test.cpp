/*
 * Tests how the app turns its stored rows into the list a tab shows: filter, search, order, cap,
 * and the separate after-hours list. The early tests pin the tab table, the filters and the search
 * rules with fixed cases, and later ones check that lists point into the store and that scratch
 * storage is reused. The last two compare get_rows with reference_rows, a simple copy-and-sort
 * version, over random rows and a random message feed. A test picks a view by setting tab,
 * max_rows and search_query on the App, then asks for the list, since the list depends on all
 * three.
 */
#include "data/tabs.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/message.hpp"

namespace tickdeck {
namespace {

// The price is set above zero because rows with last at 0 or below appear in no ranked tab. A test
// then sets just the fields its filter or order reads.
SymbolRow make_row(std::string sym) {
    SymbolRow r;
    r.sym = std::move(sym);
    r.last = 1;
    return r;
}

// A row whose symbol is already stored replaces the old one in its place, so adding the same
// symbol twice does not make the store longer.
void add(App& app, const SymbolRow& row) {
    app.rows.put(row);
}

using RowList = std::vector<const SymbolRow*>;

// The current tab's list, ranked in a scratch of its own.
RowList list_of(const App& app) {
    // The scratch ends with this call, but the pointers returned lead into app.rows. Read the list
    // before changing the store.
    RowList out;
    RowsScratch scratch;
    app.get_rows(out, scratch);
    return out;
}

// The rows a list points at, copied, for comparing with a list built another way.
std::vector<SymbolRow> copies(const RowList& list) {
    std::vector<SymbolRow> out;
    for (const SymbolRow* row : list) out.push_back(*row);
    return out;
}

std::vector<std::string> syms(const RowList& rows) {
    std::vector<std::string> out;
    for (const SymbolRow* r : rows) out.push_back(r->sym);
    return out;
}

TEST(Tabs, TableHoldsTheNineViews) {
    struct Want {
        std::string_view label;
        RowFilter filter;
        SortKey key;
        bool ascending;
        bool by_abs;
        TabSource source = TabSource::Rows;
    };
    // The position in this table is the tab's index, and other tests use bare numbers: 1 for
    // gainers, 2 for losers, 7 for the order by symbol. Moving an entry means changing those tests
    // too.
    const Want want[] = {
        {"1:Volume", no_filter, SortKey::Vol, false, false},
        {"2:Gainers", gainers_filter, SortKey::Chg, false, false},
        {"3:Losers", losers_filter, SortKey::Chg, true, false},
        {"4:Gaps", no_filter, SortKey::Gap, false, true},
        {"5:Active", no_filter, SortKey::Tc, false, false},
        {"6:HOD", hod_filter, SortKey::Hodc, false, false},
        {"7:Vol/Min", no_filter, SortKey::Vpm, false, false},
        {"8:All", no_filter, SortKey::Sym, true, false},
        {"9:AH", no_filter, SortKey::Sym, false, false, TabSource::AfterHours},
    };
    // Must stop the test on a mismatch, because the loop below indexes want by the size of tabs
    // and would read past its end if tabs were longer.
    ASSERT_EQ(tabs.size(), std::size(want));
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tabs[i].label, want[i].label);
        EXPECT_EQ(tabs[i].filter, want[i].filter);
        EXPECT_EQ(tabs[i].sort_key, want[i].key);
        EXPECT_EQ(tabs[i].ascending, want[i].ascending);
        EXPECT_EQ(tabs[i].by_abs, want[i].by_abs);
        EXPECT_EQ(tabs[i].source, want[i].source);
    }
    // Loops elsewhere run while tab < after_hours_tab to cover the views ranked from the store, so
    // this index has to name the after-hours entry and come after all of those.
    EXPECT_EQ(tabs[after_hours_tab].source, TabSource::AfterHours);
}

TEST(Tabs, Filters) {
    struct Case {
        std::optional<double> chg;
        std::uint32_t hodc;
        bool gainer, loser, hod;
    };
    // A missing change and both zeros are neither gain nor loss. The count 4294967295 is the
    // largest a 32-bit unsigned value holds; read as a signed number it would turn into -1 and
    // fail a test for more than zero.
    const Case cases[] = {
        {std::nullopt, 0, false, false, false}, {0.0, 1, false, false, true},
        {-0.0, 0, false, false, false},         {0.01, 0, true, false, false},
        {-0.01, 7, false, true, true},          {1e9, 4294967295u, true, false, true},
    };
    for (const Case& c : cases) {
        SymbolRow r = make_row("A");
        r.chg = c.chg;
        r.hodc = c.hodc;
        SCOPED_TRACE(testing::Message() << "chg " << r.chg.value_or(NAN) << " hodc " << c.hodc);
        // The filters see a row's keys and not the row, so these cases also cover how keys_of
        // carries over a missing change and the largest count.
        const RowKeys k = keys_of(r);
        EXPECT_TRUE(no_filter(k));
        EXPECT_EQ(gainers_filter(k), c.gainer);
        EXPECT_EQ(losers_filter(k), c.loser);
        EXPECT_EQ(hod_filter(k), c.hod);
    }
}

TEST(Search, UpperCasing) {
    // Upper-casing may lengthen the text: ß becomes SS and ﬀ becomes FF. A result can't be assumed
    // to have the input's length, or to line up with it byte for byte.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},   {"abc", "ABC"},         {"AbC1-.", "ABC1-."}, {"straße", "STRASSE"},
        {"é", "É"}, {"\xEF\xAC\x81", "FI"}, {"ǆ", "Ǆ"},           {"ﬀ x", "FF X"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(search_upper(in), out) << in;
}

TEST(Search, Matches) {
    struct Case {
        std::string query;
        std::string sym;
        std::optional<std::string> name;
        bool match;
    };
    // A match is a substring of the symbol as stored or of the name with its case folded. The
    // query straße becomes STRASSE, which is found in "Straße AG" and "STRASSE AG" but not in
    // "Strase AG". Accents count: É does not find Cafe.
    const Case cases[] = {
        {"", "abc", std::nullopt, true},
        {"abc", "ABC", std::nullopt, true},
        {"abc", "XABCY", std::nullopt, true},
        {"abc", "AB", std::nullopt, false},
        {"abc", "abc", std::nullopt, false},  // the symbol is not upper-cased
        {"abc", "abc", "Abc Corp", true},
        {"abc", "ZZZ", "the aBc company", true},
        {"abc", "ZZZ", "a-b-c", false},
        {"ABC", "ZZZ", "xabcx", true},
        {"straße", "ZZZ", "STRASSE AG", true},
        {"strasse", "ZZZ", "Straße AG", true},
        {"straße", "ZZZ", "Strase AG", false},
        {"é", "ZZZ", "Café", true},
        {"É", "ZZZ", "Cafe", false},
        {"x", "ZZZ", std::string("\xC3\xA9x"),
         true},  // a non-ASCII name searched for an ASCII query
        {"a", "ZZZ", "", false},
    };
    // The query must be upper-cased before the call; search_matches gets it ready-made, so a
    // caller can do that once for a whole list.
    for (const Case& c : cases) {
        EXPECT_EQ(search_matches(search_upper(c.query), c.sym, c.name), c.match)
            << "query " << c.query << " sym " << c.sym << " name " << c.name.value_or("<none>");
    }
}

// Rows with only the fields that decide the order set.
struct OrderCase {
    std::size_t tab;
    std::vector<SymbolRow> rows;
    std::vector<std::string> want;
};

// Takes a plain function pointer, so the lambdas passed in cannot capture anything.
SymbolRow with(std::string sym, void (*set)(SymbolRow&)) {
    SymbolRow r = make_row(std::move(sym));
    set(r);
    return r;
}

TEST(Tabs, FilterAndOrderOfEachTab) {
    // Some cases guard the comparison itself. On tab 3 the gaps 5, -8, none and -0.5 rank by size
    // as 8, 5, 0.5, 0, giving B, A, D, C. Tab 6 holds both ends of the 64-bit range, where
    // comparing by subtraction would overflow. Tab 7 orders by unsigned bytes: capitals come
    // before small letters, and a symbol starting with byte C3 comes after zz.
    const std::vector<OrderCase> cases = {
        {0,
         {with("A", [](SymbolRow& r) { r.vol = 5; }), with("B", [](SymbolRow& r) { r.vol = -1; }),
          with("C", [](SymbolRow& r) { r.vol = 900; }), with("D", [](SymbolRow& r) { r.vol = 6; })},
         {"C", "D", "A", "B"}},
        {1,
         {with("A", [](SymbolRow& r) { r.chg = 2.5; }), with("B", [](SymbolRow& r) { r.chg = 0; }),
          with("C", [](SymbolRow& r) { r.chg = 10; }), with("D", [](SymbolRow& r) { r.chg = -4; }),
          with("E", [](SymbolRow&) {})},
         {"C", "A"}},
        {2,
         {with("A", [](SymbolRow& r) { r.chg = -2.5; }), with("B", [](SymbolRow& r) { r.chg = 0; }),
          with("C", [](SymbolRow& r) { r.chg = -10; }), with("D", [](SymbolRow& r) { r.chg = 4; }),
          with("E", [](SymbolRow&) {})},
         {"C", "A"}},
        {3,
         {with("A", [](SymbolRow& r) { r.gap = 5; }), with("B", [](SymbolRow& r) { r.gap = -8; }),
          with("C", [](SymbolRow&) {}), with("D", [](SymbolRow& r) { r.gap = -0.5; })},
         {"B", "A", "D", "C"}},
        {4,
         {with("A", [](SymbolRow& r) { r.tc = 3; }), with("B", [](SymbolRow& r) { r.tc = 30; }),
          with("C", [](SymbolRow& r) { r.tc = -3; })},
         {"B", "A", "C"}},
        {5,
         {with("A", [](SymbolRow& r) { r.hodc = 3; }), with("B", [](SymbolRow& r) { r.hodc = 0; }),
          with("C", [](SymbolRow& r) { r.hodc = 4294967295u; }),
          with("D", [](SymbolRow& r) { r.hodc = 1; })},
         {"C", "A", "D"}},
        {6,
         {with("A", [](SymbolRow& r) { r.vpm = 10; }), with("B", [](SymbolRow& r) { r.vpm = 20; }),
          with("C", [](SymbolRow& r) { r.vpm = INT64_MIN; }),
          with("D", [](SymbolRow& r) { r.vpm = INT64_MAX; })},
         {"D", "B", "A", "C"}},
        {7,
         {make_row("B"), make_row("AAPL"), make_row("aa"), make_row("AA"), make_row("\xC3\x89"),
          make_row("zz"), make_row("A")},
         {"A", "AA", "AAPL", "B", "aa", "zz", "\xC3\x89"}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "tab " << c.tab);
        App app(50);
        app.tab = c.tab;
        for (const SymbolRow& r : c.rows) add(app, r);
        // Rows priced at 0 or below are in no tab whatever their other fields.
        for (double last : {0.0, -1.0}) {
            // Copies the first row, which passes the filter of its tab in each case, so the price
            // alone can keep it out. The changed symbol matters too: under the old one it would
            // replace the original row.
            SymbolRow hidden = c.rows.front();
            hidden.sym += last == 0 ? "_ZERO" : "_NEG";
            hidden.last = last;
            add(app, hidden);
        }
        const RowList list = list_of(app);
        EXPECT_EQ(syms(list), c.want);
        EXPECT_EQ(app.total_rows(), c.want.size());
        for (const SymbolRow* r : list) EXPECT_EQ(r, &app.rows.at(r->sym));  // the stored rows
    }
}

TEST(Tabs, CapKeepsTheFirstRowsOfTheOrder) {
    // The caps cover an empty list, a single row, fewer than the 60 stored, exactly 60, and more
    // than there are.
    for (std::uint64_t cap : {0u, 1u, 50u, 60u, 100u}) {
        SCOPED_TRACE(cap);
        App app(cap);
        for (int i = 0; i < 60; ++i) {
            SymbolRow r = make_row("S" + std::to_string(100 + i));
            r.vol = i;
            // Odd i gains and even i loses: i = 0 gives -1, i = 1 gives 2.
            r.chg = i % 2 ? i + 1 : -(i + 1);  // 30 gainers, 30 losers
            r.hodc = 1;
            add(app, r);
        }
        app.ah_rows.resize(70);
        for (std::size_t tab = 0; tab < after_hours_tab; ++tab) {
            app.tab = tab;
            const RowList list = list_of(app);
            // The filter applies before the cap. With a cap of 50 the gainers and losers tabs
            // still show all their 30 rows, while the others are cut from 60 to 50. total_rows
            // reports the number after the cut.
            const std::size_t want = std::min<std::size_t>(cap, tab == 1 || tab == 2 ? 30 : 60);
            ASSERT_EQ(list.size(), want);
            EXPECT_EQ(app.total_rows(), want);
        }
        app.tab = 0;
        const RowList list = list_of(app);
        // Volume equals i, so the largest come first: 59, then 58. A cap that kept arbitrary rows
        // and sorted them afterwards would fail here.
        for (std::size_t i = 0; i < list.size(); ++i)
            EXPECT_EQ(list[i]->vol, 59 - static_cast<std::int64_t>(i));
        app.tab = after_hours_tab;
        EXPECT_EQ(app.total_rows(), 70u);  // the after-hours view has no cap
        EXPECT_EQ(after_hours_rows(app).size(), 70u);
    }
}

TEST(Tabs, SearchFiltersEveryTab) {
    App app(50);
    // Three of the five match: ABC and XABCY by symbol, QQQ by its name. The symbol abc does not,
    // since the query becomes ABC and symbols are compared as they stand.
    for (const char* sym : {"ABC", "XABCY", "abc", "ZZZ", "QQQ"}) {
        SymbolRow r = make_row(sym);
        r.chg = 1;
        r.hodc = 1;
        if (std::string(sym) == "QQQ") r.name = "Big aBc Holdings";
        add(app, r);
    }
    app.search_query = "abc";
    for (std::size_t tab = 0; tab < after_hours_tab; ++tab) {
        if (tab == 2) continue;  // no loser here
        app.tab = tab;
        auto got = syms(list_of(app));
        // Sorted by symbol because the tabs rank these rows differently; only which rows match is
        // checked here.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<std::string>{"ABC", "QQQ", "XABCY"})) << "tab " << tab;
        EXPECT_EQ(app.total_rows(), 3u);
    }
}

TEST(Tabs, AfterHoursListIsSearchedInStoredOrder) {
    // The cap of 1 is deliberately below the list's length, as after-hours rows are not capped.
    // The prices of 0 and -5 below likewise show that the rule hiding such rows elsewhere does not
    // apply to them.
    App app(1);
    auto ah = [](std::string sym, std::optional<std::string> name, double last) {
        AhRow r;
        r.sym = std::move(sym);
        r.name = std::move(name);
        r.last = last;
        return r;
    };
    app.ah_rows = {ah("ZABC", std::nullopt, 0), ah("B", "abc inc", -5), ah("C", std::nullopt, 1),
                   ah("ABC", "x", 2)};
    app.tab = after_hours_tab;
    EXPECT_EQ(after_hours_rows(app), app.ah_rows);
    EXPECT_EQ(app.total_rows(), 4u);
    app.search_query = "Abc";
    const auto list = after_hours_rows(app);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], app.ah_rows[0]);
    EXPECT_EQ(list[1], app.ah_rows[1]);
    EXPECT_EQ(list[2], app.ah_rows[3]);
    EXPECT_EQ(app.total_rows(), 3u);
    // get_rows serves only the views built from the store, so it gives nothing on this tab even
    // though the after-hours list has matches.
    EXPECT_TRUE(list_of(app).empty());
}

// The after-hours view is the list's length and the slice of it on screen, found without
// copying the list, with and without a search, at every offset and height (past the end too).
TEST(Tabs, AfterHoursViewIsTheLengthAndTheRowsOnScreen) {
    App app(1);
    for (int i = 0; i < 12; ++i) {
        AhRow r;
        // The query "ab" finds rows 0, 3, 6 and 9 by symbol and 0, 4 and 8 by name: six of twelve,
        // with gaps between them. The view therefore has to count matches, not positions in the
        // list, to find its offset.
        r.sym = (i % 3 == 0 ? "AB" : "X") + std::to_string(i);
        if (i % 4 == 0) r.name = "abacus";
        app.ah_rows.push_back(r);
    }
    app.tab = after_hours_tab;
    for (const char* query : {"", "ab", "none"}) {
        app.search_query = query;
        const std::vector<AhRow> list = after_hours_rows(app);
        EXPECT_EQ(after_hours_count(app), list.size()) << query;
        EXPECT_EQ(app.total_rows(), list.size()) << query;
        for (std::size_t offset = 0; offset <= list.size() + 1; ++offset) {
            for (std::size_t fit = 0; fit <= 4; ++fit) {
                const AfterHoursView view = after_hours_view(app, offset, fit);
                EXPECT_EQ(view.total, list.size());
                // From the offset, or from the last row when the offset lies past it.
                const std::size_t start = list.empty() ? 0 : std::min(offset, list.size() - 1);
                // With six matches, an offset of 7 and room for 4, the start falls back to 5 and
                // one row is shown. The empty list is handled apart because size() - 1 would wrap
                // around to a huge unsigned number.
                const std::size_t count = list.empty() ? 0 : std::min(fit, list.size() - start);
                ASSERT_EQ(view.shown.size(), count) << query << " " << offset << " " << fit;
                for (std::size_t k = 0; k < count; ++k) {
                    EXPECT_EQ(*view.shown[k], list[start + k]);
                    // By address into the state, not a copy.
                    EXPECT_GE(view.shown[k], app.ah_rows.data());
                    EXPECT_LT(view.shown[k], app.ah_rows.data() + app.ah_rows.size());
                }
            }
        }
    }
}

// The list points at the stored rows, in the tab's order; it replaces whatever the caller's
// vector held, and a view without rows leaves it empty.
TEST(Tabs, TheListIsTheStoredRowsByAddress) {
    App app(3);
    for (int i = 0; i < 6; ++i) {
        SymbolRow r = make_row("S" + std::to_string(i));
        r.vol = i * 10;
        app.rows.put(r);
    }
    const SymbolRow stray = make_row("STRAY");
    // Filled with four pointers to a row outside the store, one more than the cap of 3, so both a
    // leftover entry and a list that was not shortened would show.
    RowList list = {&stray, &stray, &stray, &stray};
    RowsScratch scratch;
    app.get_rows(list, scratch);
    const std::vector<std::string> want = {"S5", "S4", "S3"};
    ASSERT_EQ(syms(list), want);
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i], &app.rows.at(want[i]));
    app.tab = after_hours_tab;
    app.get_rows(list, scratch);
    EXPECT_TRUE(list.empty());
}

// A warm call ranks in the storage the call before left, for every kind of sort key; a list far
// longer than its cap, once ranked, does not keep its storage for good.
TEST(Tabs, TheScratchKeepsItsStorageUntilItIsFarTooLarge) {
    App app(50);
    for (int i = 0; i < 9000; ++i) {
        SymbolRow r = make_row("S" + std::to_string(i));
        r.vol = i % 700;
        // The change runs from -1 to 9 and is above zero for 9 of every 11 rows, 7,362 in all.
        // That keeps the gainers list above the 4,096 rows the long-list step below asks for.
        r.chg = (i % 11) - 1.0;  // most rows gain
        add(app, r);
    }
    RowsScratch scratch;
    std::vector<const SymbolRow*> rows;
    struct Kind {
        std::size_t tab;
        const void* (*storage)(const RowsScratch&);
    };
    // Each kind of sort key ranks in its own buffer of the scratch: whole numbers, reals and text.
    // One tab of each kind is enough to reach all three, and each entry reads the buffer its tab
    // fills.
    const Kind kinds[] = {
        {0, [](const RowsScratch& s) -> const void* { return s.by_count.data(); }},  // 1:Volume
        {1, [](const RowsScratch& s) -> const void* { return s.by_real.data(); }},   // 2:Gainers
        {7, [](const RowsScratch& s) -> const void* { return s.by_text.data(); }},   // 8:All
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.tab);
        app.tab = kind.tab;
        app.max_rows = 50;
        app.get_rows(rows, scratch);
        ASSERT_EQ(rows.size(), 50u);
        const void* storage = kind.storage(scratch);
        const SymbolRow* const* list = rows.data();
        ASSERT_NE(storage, nullptr);
        app.rows.put(make_row("S1"));  // a change between two frames
        app.get_rows(rows, scratch);
        // The same address after a second call shows that the buffer was reused, not allocated
        // again.
        EXPECT_EQ(kind.storage(scratch), storage);
        EXPECT_EQ(rows.data(), list);
        // Thousands ranked under a cap of 8,999, then 50: the storage of the long list is given
        // back.
        app.max_rows = 8999;
        app.get_rows(rows, scratch);
        ASSERT_GT(rows.size(), 4096u);
        app.max_rows = 50;
        app.get_rows(rows, scratch);
        EXPECT_EQ(rows.size(), 50u);
        // The short call after the long one must let the buffer go, not merely shrink its
        // contents, so its address reads as null.
        EXPECT_EQ(kind.storage(scratch), nullptr);
    }
}

TEST(Tabs, TabsPastTheTableAreEmpty) {
    App app(50);
    add(app, make_row("A"));
    // Both the store and the after-hours list hold rows, so an empty result can come only from the
    // tab index, which is one past the last view.
    app.ah_rows.resize(2);
    app.tab = after_hours_tab + 1;
    EXPECT_TRUE(list_of(app).empty());
    EXPECT_EQ(app.total_rows(), 0u);
}

// The list the plain way: copy every admitted row in store order, stable-sort the copies, cap.
std::vector<SymbolRow> reference_rows(const App& app) {
    // Valid only for tabs ranked from the store; callers keep app.tab below after_hours_tab.
    const TabSpec& spec = tabs[app.tab];
    const std::string q = search_upper(app.search_query);
    std::vector<SymbolRow> list;
    for (const SymbolRow& row : app.rows) {
        if (spec.filter(keys_of(row)) && row.last > 0 && search_matches(q, row.sym, row.name))
            list.push_back(row);
    }
    // A missing value ranks as 0, and where the tab sorts by size the sign is dropped, so a gap of
    // -8 ranks above one of 5.
    auto real = [&](const std::optional<double>& v) {
        return spec.by_abs ? std::fabs(v.value_or(0)) : v.value_or(0);
    };
    auto less = [&](const SymbolRow& a, const SymbolRow& b) {
        switch (spec.sort_key) {
            case SortKey::Vol:
                return a.vol < b.vol;
            case SortKey::Chg:
                return real(a.chg) < real(b.chg);
            case SortKey::Gap:
                return real(a.gap) < real(b.gap);
            case SortKey::Tc:
                return a.tc < b.tc;
            case SortKey::Hodc:
                return a.hodc < b.hodc;
            case SortKey::Vpm:
                return a.vpm < b.vpm;
            case SortKey::Sym:
                return a.sym < b.sym;
        }
        return false;
    };
    // Descending order swaps the arguments instead of reversing a sorted list. Equal rows then
    // keep their store order in both directions, which is the tie rule get_rows is held to; a
    // reversal would turn the ties round.
    std::stable_sort(list.begin(), list.end(), [&](const SymbolRow& a, const SymbolRow& b) {
        return spec.ascending ? less(a, b) : less(b, a);
    });
    // The cut comes after the sort, so the first rows of the order stay. The size test matters
    // because resize on a shorter list would add blank rows.
    if (list.size() > app.max_rows) list.resize(app.max_rows);
    return list;
}

// A scratch of the call's own, and a caller's list and scratch reused over every tab, cap and
// query, give the same lists.
TEST(Tabs, MatchesThePlainListOverRandomRowsWithManyTies) {
    // The fixed seed makes a failing round come out the same on the next run.
    std::mt19937 rng(20240611);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* names[] = {"Acme", "acme holdings", "Straße GmbH", "Globex", "Initech"};
    RowsScratch scratch;
    RowList reused;
    for (int round = 0; round < 4; ++round) {
        App app(0);
        for (int i = 0; i < 400; ++i) {
            // There are 600 possible symbols for 400 draws, so some repeat and replace an earlier
            // row in its place. The store usually ends up with fewer than 400 rows.
            SymbolRow r = make_row((pick(2) ? "S" : "T") + std::to_string(pick(300)));
            r.last = pick(10) - 1;  // some at 0 or below
            // The sort fields take only a handful of values, here 0 to 3, so most neighbours in a
            // list are ties and a wrong tie order cannot hide.
            r.vol = pick(4);
            if (pick(4)) r.chg = (pick(5) - 2) * 0.5;
            if (pick(4)) r.gap = (pick(5) - 2) * 1.5;
            r.tc = pick(3);
            r.hodc = static_cast<std::uint32_t>(pick(3));
            r.vpm = pick(3) - 1;
            if (pick(2)) r.name = names[pick(5)];
            add(app, r);
        }
        for (std::uint64_t cap : {0u, 1u, 7u, 50u, 1000u}) {
            // The queries reach rows in different ways: none at all, a name in either case, a
            // symbol, and a name that matches only once ß has become SS.
            for (const char* query : {"", "acme", "S1", "STRASSE"}) {
                for (std::size_t tab = 0; tab < after_hours_tab; ++tab) {
                    App& view = app;  // the reference walks the same map in the same order
                    view.max_rows = cap;
                    view.tab = tab;
                    view.search_query = query;
                    SCOPED_TRACE(testing::Message() << "round " << round << " cap " << cap
                                                    << " query " << query << " tab " << tab);
                    const auto want = reference_rows(view);
                    ASSERT_EQ(copies(list_of(view)), want);
                    view.get_rows(reused, scratch);
                    ASSERT_EQ(copies(reused), want);
                    ASSERT_EQ(view.total_rows(), want.size());
                }
            }
        }
    }
}

// The same over the state that feed messages leave, message after message: the list and the
// ranking that one call leaves in reused storage are rebuilt whole by the next.
TEST(Tabs, MatchesThePlainListAfterEveryMessageOfARandomFeed) {
    std::mt19937 rng(7);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Leaves out chg, gap and name at random, so a symbol sent again may lose a value it had
    // before and change its place in the lists. Prices run from -1 to 4, so rows also drop out of
    // every tab and return.
    auto row_json = [&] {
        std::string r = R"({"sym":"S)" + std::to_string(pick(120)) + R"(","last":)" +
                        std::to_string(pick(6) - 1) + R"(,"vol":)" + std::to_string(pick(5)) +
                        R"(,"hod":1,"hodc":)" + std::to_string(pick(3)) + R"(,"dvol":1,"tc":)" +
                        std::to_string(pick(4)) + R"(,"vpm":)" + std::to_string(pick(3));
        if (pick(4)) r += R"(,"chg":)" + std::to_string((pick(5) - 2) * 0.5);
        if (pick(4)) r += R"(,"gap":)" + std::to_string((pick(5) - 2) * 1.5);
        if (pick(2)) r += R"(,"name":"Acme Holdings")";
        return r + "}";
    };
    SharedApp shared(0);
    App& app = shared.app;
    // Starts with null pointers, which copies() would dereference if get_rows left them in the
    // list.
    std::vector<const SymbolRow*> reused = {nullptr, nullptr};
    RowsScratch scratch;
    for (int message = 0; message < 300; ++message) {
        // Messages 0, 50, 100 and so on are snapshots of 60 rows; those between are updates of one
        // to three, so most steps change little of what the reused storage was ranked from.
        const int rows = message % 50 == 0 ? 60 : 1 + pick(3);
        std::string text = message % 50 == 0 ? R"({"type":"snapshot","symbols":[)"
                                             : R"({"type":"update","symbols":[)";
        for (int k = 0; k < rows; ++k) text += (k ? "," : "") + row_json();
        apply_ws_message(shared, text + "]}");
        for (std::uint64_t cap : {1u, 5u, 40u, 500u}) {
            for (std::size_t tab = 0; tab < after_hours_tab; ++tab) {
                app.max_rows = cap;
                app.tab = tab;
                // Switching the search on at every third message makes the same list shrink and
                // grow between calls, so a stale tail from a longer one would be caught.
                app.search_query = message % 3 == 0 ? "acme" : "";
                SCOPED_TRACE(testing::Message()
                             << "message " << message << " cap " << cap << " tab " << tab);
                const auto want = reference_rows(app);
                app.get_rows(reused, scratch);
                ASSERT_EQ(copies(reused), want);
            }
        }
    }
}

}  // namespace
}  // namespace tickdeck
