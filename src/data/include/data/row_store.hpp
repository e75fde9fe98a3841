// The rows by symbol: one block of rows in the order their symbols first came, and an index
// from symbol to place. A frame walks every row several times a second; rows side by side in
// memory are read at the speed of the memory bus, where rows scattered over a hash map's nodes
// cost a cache miss each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "data/rows.hpp"
#include "data/sector_table.hpp"
#include "data/text_index.hpp"

namespace tickdeck {

class RowStore {
public:
    using const_iterator = std::vector<SymbolRow>::const_iterator;

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const_iterator begin() const { return rows_.begin(); }
    const_iterator end() const { return rows_.begin() + static_cast<std::ptrdiff_t>(count_); }

    // For each row in order, its keys (keys_of) with the number of its sector text in sectors():
    // what a frame's walks read of every row, side by side. The summary groups rows by that
    // number; comparing the texts themselves would cost it a cache miss per row.
    std::span<const RowKeys> keys() const { return {keys_.data(), count_}; }
    const SectorTable& sectors() const { return sectors_; }
    // Asks the processor now for the keys that a walk in order reads some rows after
    // `position`. A frame's walks meet keys that the feed and the rest of the machine have
    // pushed out of this core's caches since the frame before; fetched ahead, their misses
    // overlap instead of adding up.
    void prefetch_keys_after(std::size_t position) const {
        constexpr std::size_t ahead = 16;
        if (position + ahead < count_) __builtin_prefetch(keys_.data() + position + ahead);
    }
    // The row at `position` of the walk, whose keys are keys()[position].
    const SymbolRow& row(std::size_t position) const { return rows_[position]; }

    // The row of `sym`, or null.
    const SymbolRow* find(std::string_view sym) const;

    // Asks the processor now for what storing `rows` will touch: first every symbol's index
    // place, then, as those come, each stored row and its keys, found by the hash alone (reading
    // the stored symbol would wait for the very miss this is to overlap). Rows scattered over
    // memory then come in together rather than one after another. Changes nothing.
    void prefetch_places(std::span<const SymbolRow> rows) const;
    bool contains(std::string_view sym) const { return find(sym) != nullptr; }
    // The row of `sym`; throws std::out_of_range when there is none.
    const SymbolRow& at(std::string_view sym) const;

    // Stores a copy of `row` under its symbol: in place of the row of that symbol, or after the
    // last row. A copy reuses the memory of the strings it writes over.
    void put(const SymbolRow& row);

    // Filling in place, for a decoder that reuses the strings of earlier rows: staged() is a row
    // to fill (its fields hold whatever they last held, so every field must be set); then
    // put_staged() stores it under its symbol like put().
    SymbolRow& staged();
    void put_staged();

    // Room for `rows` rows: no row moves and the index does not grow until there are more.
    void reserve(std::size_t rows);
    // No rows. The rows' memory is kept, ready for staged().
    void clear();
    // Frees the memory of kept rows beyond the first `rows` (live rows are never freed), and of
    // an index larger than the rows need.
    void trim(std::size_t rows);
    // Rows whose memory is kept without being in the store, live rows included.
    std::size_t kept_rows() const { return rows_.size(); }
    // The memory the store holds, in bytes of rows, index and sector texts (the rows' own
    // strings not counted).
    std::size_t footprint() const {
        return rows_.capacity() * (sizeof(SymbolRow) + sizeof(RowKeys)) + index_.footprint() +
               sectors_.footprint();
    }

    // The same rows by symbol, in any order.
    friend bool operator==(const RowStore& a, const RowStore& b);

private:
    auto sym_of() const {
        return [this](std::uint32_t number) { return std::string_view(rows_[number - 1].sym); };
    }
    // Copies `row` over the stored row at `position`, its keys and sector taken anew.
    void replace(std::size_t position, const SymbolRow& row);
    // The keys of `row`, its sector held (a new row, or a row's new version).
    RowKeys hold_keys(const SymbolRow& row);
    // A new index for the stored rows, with room for `rows`.
    void rebuild_index(std::size_t rows);

    // [0, count_) are the rows; the rest are rows kept for their memory.
    std::vector<SymbolRow> rows_;
    std::size_t count_ = 0;
    std::vector<RowKeys> keys_;  // beside rows_, one for one
    TextIndex index_;            // symbols to positions plus one
    SectorTable sectors_;
};

}  // namespace tickdeck
