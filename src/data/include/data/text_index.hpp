// An open-addressing index from texts to the numbers (1, 2, ...) of their owner's entries. The
// owner keeps the texts; a lookup is told how to read the text of an entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

namespace tickdeck {

class TextIndex {
public:
    struct Probe {
        std::size_t slot;
        bool found;
    };

    static std::size_t hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

    // The place of `text` (whose hash is `hash`): where its entry's number is, or the free place
    // where it would go. text_of(number) gives an entry's text. On an index without places,
    // nothing is found.
    template <class TextOf>
    Probe probe(std::string_view text, std::size_t hash, TextOf text_of) const {
        if (slots_.empty()) return {0, false};
        const std::size_t mask = slots_.size() - 1;
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        std::size_t reusable = slots_.size();
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.number == empty_slot) return {reusable < slots_.size() ? reusable : i, false};
            if (slot.number == removed_slot) {
                if (reusable == slots_.size()) reusable = i;
            } else if (slot.tag == tag && text_of(slot.number) == text) {
                return {i, true};
            }
        }
    }
    std::uint32_t number(std::size_t slot) const { return slots_[slot].number; }
    // Asks the processor now for the first place a probe for `hash` looks at.
    void prefetch(std::size_t hash) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    }

    // Whether one more entry needs a new index first: places in use or once used stay at most
    // half of them, which keeps probes short.
    bool full() const { return 2 * (used_ + removed_ + 1) > slots_.size(); }
    // Puts `number` in the free place `slot` that probe() gave.
    void set(std::size_t slot, std::uint32_t number, std::size_t hash) {
        if (slots_[slot].number == removed_slot) --removed_;
        slots_[slot] = Slot{number, static_cast<std::uint32_t>(hash >> 32)};
        ++used_;
    }
    // Adds `number` for a text not in the index (a rebuild puts every entry back this way).
    template <class TextOf>
    void add(std::string_view text, std::size_t hash, std::uint32_t number, TextOf text_of) {
        set(probe(text, hash, text_of).slot, number, hash);
    }
    // Frees the place `slot` that probe() found.
    void remove(std::size_t slot) {
        slots_[slot].number = removed_slot;
        --used_;
        ++removed_;
    }
    // Empty, with places for `entries` entries (a power of two, at least twice as many).
    void reset(std::size_t entries) {
        std::size_t size = min_slots;
        while (size < 2 * entries) size *= 2;
        slots_.assign(size, Slot{});
        used_ = removed_ = 0;
        if (slots_.capacity() > 2 * size) slots_.shrink_to_fit();
    }
    // Empty, keeping its places.
    void clear() { reset(slots_.size() / 2); }
    std::size_t places() const { return slots_.size(); }
    std::size_t footprint() const { return slots_.capacity() * sizeof(Slot); }

private:
    static constexpr std::uint32_t empty_slot = 0;
    static constexpr std::uint32_t removed_slot = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::size_t min_slots = 16;
    struct Slot {
        std::uint32_t number = empty_slot;
        std::uint32_t tag = 0;  // the upper half of the text's hash: most mismatches end here
    };
    std::vector<Slot> slots_;
    std::size_t used_ = 0, removed_ = 0;
};

}  // namespace tickdeck
