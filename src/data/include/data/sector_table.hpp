// The distinct sector texts of a set of rows, each under a number from 1 on and counted by the
// rows that hold it: rows grouped by number need neither a hash nor a text compare. A text is
// forgotten with its last row, and its number goes to the next new text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/text_index.hpp"

namespace tickdeck {

class SectorTable {
public:
    // The number of `text`, now held by one more row (a new number for a text no row holds).
    std::uint32_t hold(std::string_view text);
    // One row fewer holds number `number`; 0 (no sector) is ignored.
    void release(std::uint32_t number);
    // The text under a number that some row holds.
    std::string_view text(std::uint32_t number) const { return entries_[number - 1].text; }
    // Every number in use is below this.
    std::uint32_t end() const { return static_cast<std::uint32_t>(entries_.size() + 1); }
    // No texts.
    void clear();
    std::size_t footprint() const;

private:
    struct Entry {
        std::string text;
        std::size_t hash = 0;
        std::uint32_t rows = 0;  // 0: free, its text forgotten
    };
    auto text_of() const {
        return [this](std::uint32_t number) { return std::string_view(entries_[number - 1].text); };
    }

    std::vector<Entry> entries_;  // by number less one
    std::vector<std::uint32_t> free_;
    TextIndex index_;
};

}  // namespace tickdeck
