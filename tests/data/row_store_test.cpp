#include "data/row_store.hpp"

#include <bit>
#include <limits>
#include <map>
#include <set>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace tickdeck {
namespace {

SymbolRow row(std::string sym, std::int64_t vol, std::optional<std::string> name = std::nullopt) {
    SymbolRow r;
    r.sym = std::move(sym);
    r.vol = vol;
    r.name = std::move(name);
    return r;
}

std::vector<std::string> order(const RowStore& store) {
    std::vector<std::string> out;
    for (const SymbolRow& r : store) out.push_back(r.sym);
    return out;
}

// The keys keep an optional real in eight bytes: every real comes back bit for bit, the
// extremes, a quiet NaN and -0 included, and only nothing reads as nothing.
TEST(PackedReal, KeepsEveryRealAndNothing) {
    const double reals[] = {0.0,
                            -0.0,
                            1.25,
                            -3e300,
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
    for (const double v : reals) {
        const PackedReal packed{std::optional<double>(v)};
        ASSERT_TRUE(packed.has_value()) << v;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*packed), std::bit_cast<std::uint64_t>(v));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(packed.value_or(7.0)),
                  std::bit_cast<std::uint64_t>(v));
    }
    const PackedReal nothing{std::optional<double>()};
    EXPECT_FALSE(nothing.has_value());
    EXPECT_FALSE(nothing);
    EXPECT_EQ(nothing.value_or(7.0), 7.0);
    EXPECT_EQ(nothing, PackedReal());
}

TEST(RowStore, KeepsOneRowPerSymbolInTheOrderSymbolsFirstCame) {
    RowStore store;
    EXPECT_TRUE(store.empty());
    EXPECT_EQ(store.find("A"), nullptr);
    store.put(row("B", 1));
    store.put(row("A", 2));
    store.put(row("B", 3));  // replaces B in its place
    EXPECT_EQ(order(store), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(store.at("B").vol, 3);
    EXPECT_TRUE(store.contains("A"));
    EXPECT_FALSE(store.contains("C"));
    EXPECT_FALSE(store.contains(""));
    EXPECT_THROW((void)store.at("C"), std::out_of_range);
    // A symbol that shares a prefix with a stored one, or holds a zero byte, is its own.
    store.put(row(std::string("A\0B", 3), 4));
    store.put(row("AB", 5));
    EXPECT_EQ(store.size(), 4u);
    EXPECT_EQ(store.at(std::string_view("A\0B", 3)).vol, 4);
    EXPECT_EQ(store.at("A").vol, 2);
}

// A staged row holds what a row kept from before held: whatever the decoder writes over it,
// including a symbol already stored, which then replaces that symbol's row.
TEST(RowStore, StagedRowsReuseKeptRowsAndReplaceBySymbol) {
    RowStore store;
    store.put(row("OLD1", 1, "a name long enough to live on the heap"));
    store.put(row("OLD2", 2));
    store.clear();
    EXPECT_TRUE(store.empty());
    EXPECT_EQ(store.find("OLD1"), nullptr);
    EXPECT_EQ(store.kept_rows(), 2u);

    SymbolRow& first = store.staged();
    EXPECT_EQ(first.sym, "OLD1");  // a kept row, to be written over
    first = row("X", 10);
    store.put_staged();
    store.staged() = row("X", 11);
    store.put_staged();
    store.staged() = row("Y", 12);
    store.put_staged();
    EXPECT_EQ(order(store), (std::vector<std::string>{"X", "Y"}));
    EXPECT_EQ(store.at("X").vol, 11);
    EXPECT_EQ(store.at("Y").vol, 12);

    // Trimming frees kept rows beyond the limit, never stored ones.
    store.trim(0);
    EXPECT_EQ(store.kept_rows(), 2u);
    EXPECT_EQ(order(store), (std::vector<std::string>{"X", "Y"}));
    EXPECT_EQ(store.at("Y").vol, 12);
}

// Random puts, replacements, clears and trims over a few thousand symbols (the index grows and
// shrinks many times), checked against an ordered map after every step.
TEST(RowStore, MatchesAMapThroughRandomChanges) {
    std::mt19937 rng(7);
    RowStore store;
    std::map<std::string, SymbolRow> want;
    auto check = [&](int step) {
        ASSERT_EQ(store.size(), want.size()) << "step " << step;
        std::map<std::string, SymbolRow> got;
        for (const SymbolRow& r : store) got[r.sym] = r;
        ASSERT_TRUE(got == want) << "step " << step;
        for (const auto& [sym, r] : want) {
            const SymbolRow* found = store.find(sym);
            ASSERT_NE(found, nullptr) << sym;
            ASSERT_TRUE(*found == r) << sym;
        }
        ASSERT_EQ(store.find("absent"), nullptr);
        // Each row's keys are its own, and its sector number stands for its sector text, also
        // after the row was replaced;
        // rows share a number exactly when they share the text.
        std::map<std::string, std::uint32_t> number_of;
        std::size_t i = 0;
        for (const SymbolRow& r : store) {
            const RowKeys& keys = store.keys()[i];
            ASSERT_EQ(&store.row(i), &r);
            ++i;
            RowKeys plain = keys_of(r);
            plain.sector = keys.sector;
            ASSERT_TRUE(keys == plain) << r.sym;  // the keys follow every change of the row
            const std::uint32_t number = keys.sector;
            if (!r.sector) {
                ASSERT_EQ(number, 0u) << r.sym;
                continue;
            }
            ASSERT_GT(number, 0u);
            ASSERT_LT(number, store.sectors().end());
            ASSERT_EQ(store.sectors().text(number), *r.sector) << r.sym;
            ASSERT_EQ(number_of.try_emplace(*r.sector, number).first->second, number) << r.sym;
        }
        std::set<std::uint32_t> distinct;
        for (const auto& [text, number] : number_of) distinct.insert(number);
        ASSERT_EQ(distinct.size(), number_of.size());
    };
    for (int step = 0; step < 40'000; ++step) {
        const unsigned what = rng() % 1000;
        const std::string sym = "S" + std::to_string(rng() % 3'000);
        const std::int64_t vol = step;
        SymbolRow next = row(sym, vol);
        next.last = static_cast<double>(rng() % 3);
        if (rng() % 2) next.chg = static_cast<double>(rng() % 7) - 3.0;
        if (rng() % 2) next.gap = static_cast<double>(step) / 8.0;
        next.hodc = rng() % 3;
        next.dvol = static_cast<double>(step) * 2.0;
        next.tc = step / 3;
        next.vpm = step / 5;
        if (rng() % 3 != 0) {
            next.sector =
                "Sector " + std::to_string(rng() % 40) + " of a text too long for a short string";
        }
        if (what == 0) {
            store.clear();
            want.clear();
            if (rng() % 2) store.trim(rng() % 100);
        } else if (what < 500) {
            want[sym] = next;
            store.put(next);
        } else {
            want[sym] = next;
            store.staged() = std::move(next);
            store.put_staged();
        }
        if (step % 997 == 0) {
            store.trim(0);
            check(step);
        }
    }
    check(-1);
    RowStore copy;
    for (auto it = want.rbegin(); it != want.rend(); ++it) copy.put(SymbolRow(it->second));
    EXPECT_TRUE(copy == store);  // the same rows in another order
    copy.put(row(want.begin()->first, -1));
    EXPECT_FALSE(copy == store);
}

// A number is held by rows and freed with the last of them; a text seen anew after that gets a
// number again, never a number another text still holds.
TEST(SectorTable, NumbersFollowTheRowsThatHoldThem) {
    SectorTable t;
    const std::uint32_t tech = t.hold("Technology");
    EXPECT_EQ(t.hold("Technology"), tech);
    const std::uint32_t energy = t.hold("Energy");
    EXPECT_NE(energy, tech);
    EXPECT_EQ(t.text(tech), "Technology");
    t.release(tech);
    EXPECT_EQ(t.text(tech), "Technology");  // one row still holds it
    t.release(tech);
    t.release(0);  // no sector: nothing
    const std::uint32_t utilities = t.hold("Utilities");
    EXPECT_EQ(utilities, tech);  // the freed number
    EXPECT_EQ(t.text(utilities), "Utilities");
    EXPECT_EQ(t.hold("Energy"), energy);
    EXPECT_NE(t.hold("Technology"), energy);
    // Many texts come and go through one number: the table does not grow with them.
    for (int i = 0; i < 10'000; ++i) t.release(t.hold("passing " + std::to_string(i)));
    EXPECT_LE(t.end(), 5u);
    EXPECT_LT(t.footprint(), 4096u);
    t.clear();
    EXPECT_EQ(t.end(), 1u);
    EXPECT_EQ(t.text(t.hold("Energy")), "Energy");
}

}  // namespace
}  // namespace tickdeck
