#include "data/row_store.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tickdeck {

const SymbolRow* RowStore::find(std::string_view sym) const {
    if (count_ == 0) return nullptr;
    const TextIndex::Probe p = index_.probe(sym, TextIndex::hash(sym), sym_of());
    return p.found ? &rows_[index_.number(p.slot) - 1] : nullptr;
}

void RowStore::prefetch_places(std::span<const SymbolRow> rows) const {
    if (count_ == 0) return;
    for (const SymbolRow& row : rows) index_.prefetch(TextIndex::hash(row.sym));
    for (const SymbolRow& row : rows) {
        // A probe told that every entry's text is this symbol stops at the first entry whose
        // hash looks like it, without reading any stored symbol: most likely the row's own.
        const std::string_view sym = row.sym;
        const TextIndex::Probe p =
            index_.probe(sym, TextIndex::hash(sym), [sym](std::uint32_t) { return sym; });
        if (!p.found) continue;
        const std::size_t position = index_.number(p.slot) - 1;
        prefetch_lines<true>(rows_[position]);
        __builtin_prefetch(&keys_[position], 1);
    }
}

const SymbolRow& RowStore::at(std::string_view sym) const {
    if (const SymbolRow* row = find(sym)) return *row;
    throw std::out_of_range("no row for this symbol");
}

RowKeys RowStore::hold_keys(const SymbolRow& row) {
    RowKeys keys = keys_of(row);
    if (row.sector) keys.sector = sectors_.hold(*row.sector);
    return keys;
}

void RowStore::replace(std::size_t position, const SymbolRow& row) {
    RowKeys keys = keys_of(row);
    if (row.sector == rows_[position].sector) {
        // Most updates keep the row's sector: its number stays, without a look-up.
        keys.sector = keys_[position].sector;
    } else {
        // The new sector is held before the old one is let go.
        keys = hold_keys(row);
        sectors_.release(keys_[position].sector);
    }
    keys_[position] = keys;
    rows_[position] = row;
}

void RowStore::put(const SymbolRow& row) {
    // A symbol already stored (most updates) is written over in place, without staging.
    if (const SymbolRow* stored = find(row.sym)) {
        replace(static_cast<std::size_t>(stored - rows_.data()), row);
        return;
    }
    staged() = row;
    put_staged();
}

SymbolRow& RowStore::staged() {
    if (count_ == rows_.size()) {
        rows_.emplace_back();
        keys_.emplace_back();
    }
    return rows_[count_];
}

void RowStore::put_staged() {
    if (index_.full()) rebuild_index(count_ + 1);
    SymbolRow& row = rows_[count_];
    const std::size_t hash = TextIndex::hash(row.sym);
    const TextIndex::Probe p = index_.probe(row.sym, hash, sym_of());
    if (p.found) {
        // The staged row stays kept, for the next one.
        replace(index_.number(p.slot) - 1, row);
        return;
    }
    keys_[count_] = hold_keys(row);
    index_.set(p.slot, static_cast<std::uint32_t>(count_ + 1), hash);
    ++count_;
}

void RowStore::reserve(std::size_t rows) {
    rows_.reserve(rows);
    keys_.reserve(rows);
    if (index_.places() < 2 * rows) rebuild_index(rows);
}

void RowStore::clear() {
    count_ = 0;
    index_.clear();
    sectors_.clear();
}

void RowStore::trim(std::size_t rows) {
    const std::size_t keep = std::max(count_, rows);
    if (rows_.size() > keep) {
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(keep), rows_.end());
        keys_.resize(keep);
    }
    if (rows_.capacity() > 2 * keep) {
        rows_.shrink_to_fit();
        keys_.shrink_to_fit();
    }
    if (index_.places() > 8 * std::max<std::size_t>(count_, 16)) rebuild_index(count_);
}

void RowStore::rebuild_index(std::size_t rows) {
    index_.reset(rows);
    for (std::size_t i = 0; i < count_; ++i) {
        index_.add(rows_[i].sym, TextIndex::hash(rows_[i].sym), static_cast<std::uint32_t>(i + 1),
                   sym_of());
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
