/*
 * Equal texts share one entry, which counts the rows holding it and is known by a number one above
 * its position in `entries_`. `hold` finds or adds the text through the hash index; each `release`
 * takes back one hold. The last release frees the number for a later, possibly different text.
 */
#include "data/sector_table.hpp"

#include <utility>

namespace tickdeck {

std::uint32_t SectorTable::hold(std::string_view text) {
    const std::size_t hash = TextIndex::hash(text);
    TextIndex::Probe p = index_.probe(text, hash, text_of());
    if (p.found) {
        const std::uint32_t number = index_.number(p.slot);
        ++entries_[number - 1].rows;
        return number;
    }
    if (index_.full()) {
        // A new index for the texts held now, dropping the places of forgotten ones.
        index_.reset(entries_.size() - free_.size() + 1);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const Entry& e = entries_[i];
            if (e.rows > 0)
                index_.add(e.text, e.hash, static_cast<std::uint32_t>(i + 1), text_of());
        }
        // The reset index has new places, so the slot found before it no longer applies.
        p = index_.probe(text, hash, text_of());
    }
    std::uint32_t number;
    if (free_.empty()) {
        entries_.emplace_back();
        number = static_cast<std::uint32_t>(entries_.size());
    } else {
        number = free_.back();
        free_.pop_back();
    }
    entries_[number - 1] = Entry{std::string(text), hash, 1};
    index_.set(p.slot, number, hash);
    return number;
}

void SectorTable::release(std::uint32_t number) {
    // 0 names no entry: the first is number 1, at `entries_[0]`.
    if (number == 0) return;
    Entry& e = entries_[number - 1];
    if (--e.rows > 0) return;
    // Done before the text is dropped, since the probe looks the entry up by it.
    index_.remove(index_.probe(e.text, e.hash, text_of()).slot);
    // Swapping gives up the string's heap storage, which `clear()` could keep.
    std::string().swap(e.text);
    free_.push_back(number);
}

void SectorTable::clear() {
    entries_.clear();
    free_.clear();
    index_.clear();
}

std::size_t SectorTable::footprint() const {
    std::size_t bytes = entries_.capacity() * sizeof(Entry) +
                        free_.capacity() * sizeof(std::uint32_t) + index_.footprint();
    for (const Entry& e : entries_) bytes += e.text.capacity();
    return bytes;
}

}  // namespace tickdeck
