#include "data/row_store.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <stdexcept>
#include <utility>

namespace tickdeck {
namespace {

constexpr std::size_t MIN_SLOTS = 16;

// The index size for `rows` rows: a power of two, at most half full.
std::size_t slots_for(std::size_t rows) { return std::max(MIN_SLOTS, std::bit_ceil(2 * rows)); }

}  // namespace

std::size_t RowStore::hash_of(std::string_view sym) { return std::hash<std::string_view>{}(sym); }

std::size_t RowStore::hash_sector(std::string_view sector) { return std::hash<std::string_view>{}(sector); }

RowStore::Probe RowStore::probe(std::string_view sym, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.position == 0) return {i, false};
        if (slot.tag == tag && rows_[slot.position - 1].sym == sym) return {i, true};
    }
}

const SymbolRow* RowStore::find(std::string_view sym) const {
    if (count_ == 0) return nullptr;
    const Probe p = probe(sym, hash_of(sym));
    return p.found ? &rows_[slots_[p.slot].position - 1] : nullptr;
}

const SymbolRow& RowStore::at(std::string_view sym) const {
    if (const SymbolRow* row = find(sym)) return *row;
    throw std::out_of_range("no row for this symbol");
}

void RowStore::put(SymbolRow&& row) {
    // A symbol already stored (most updates) is written over in place, without staging.
    if (count_ > 0) {
        const Probe p = probe(row.sym, hash_of(row.sym));
        if (p.found) {
            const std::size_t position = slots_[p.slot].position - 1;
            sector_hashes_[position] = row.sector ? hash_sector(*row.sector) : 0;
            rows_[position] = std::move(row);
            return;
        }
    }
    staged() = std::move(row);
    put_staged();
}

SymbolRow& RowStore::staged() {
    if (count_ == rows_.size()) {
        rows_.emplace_back();
        sector_hashes_.emplace_back();
    }
    return rows_[count_];
}

void RowStore::put_staged() {
    if (slots_.size() < slots_for(count_ + 1)) rebuild_index(slots_for(count_ + 1));
    SymbolRow& row = rows_[count_];
    const std::size_t sector_hash = row.sector ? hash_sector(*row.sector) : 0;
    const std::size_t hash = hash_of(row.sym);
    const Probe p = probe(row.sym, hash);
    if (p.found) {
        // The staged row stays kept, for the next one.
        const std::size_t position = slots_[p.slot].position - 1;
        rows_[position] = std::move(row);
        sector_hashes_[position] = sector_hash;
        return;
    }
    sector_hashes_[count_] = sector_hash;
    slots_[p.slot] = Slot{static_cast<std::uint32_t>(count_ + 1), static_cast<std::uint32_t>(hash >> 32)};
    ++count_;
}

void RowStore::reserve(std::size_t rows) {
    rows_.reserve(rows);
    sector_hashes_.reserve(rows);
    if (slots_.size() < slots_for(rows)) rebuild_index(slots_for(rows));
}

void RowStore::clear() {
    count_ = 0;
    std::fill(slots_.begin(), slots_.end(), Slot{});
}

void RowStore::trim(std::size_t rows) {
    const std::size_t keep = std::max(count_, rows);
    if (rows_.size() > keep) {
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(keep), rows_.end());
        sector_hashes_.resize(keep);
    }
    if (rows_.capacity() > 2 * keep) {
        rows_.shrink_to_fit();
        sector_hashes_.shrink_to_fit();
    }
    if (slots_.size() > 2 * slots_for(count_)) {
        slots_ = std::vector<Slot>();
        if (count_ > 0) rebuild_index(slots_for(count_));
    }
}

void RowStore::rebuild_index(std::size_t slots) {
    slots_.assign(slots, Slot{});
    for (std::size_t i = 0; i < count_; ++i) {
        const std::size_t hash = hash_of(rows_[i].sym);
        slots_[probe(rows_[i].sym, hash).slot] = Slot{static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(hash >> 32)};
    }
}

bool operator==(const RowStore& a, const RowStore& b) {
    if (a.size() != b.size()) return false;
    return std::all_of(a.begin(), a.end(), [&b](const SymbolRow& row) {
        const SymbolRow* other = b.find(row.sym);
        return other != nullptr && *other == row;
    });
}

}  // namespace tickdeck
