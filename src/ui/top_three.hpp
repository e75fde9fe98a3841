// The three entries with the largest keys, as a stable sort from the largest key down
// would give them, without sorting the whole list.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

namespace tickdeck {

template <class T>
class TopThree {
public:
    // Offers one entry. Among equal keys the entry offered first stays first; a key that is
    // not a number ranks below every other.
    void offer(double key, const T& value) {
        if (std::isnan(key)) key = -std::numeric_limits<double>::infinity();
        std::size_t pos = count_;
        while (pos > 0 && key > keys_[pos - 1]) --pos;
        if (pos >= keys_.size()) return;
        const std::size_t last = count_ < keys_.size() ? count_ : keys_.size() - 1;
        for (std::size_t j = last; j > pos; --j) {
            keys_[j] = keys_[j - 1];
            values_[j] = values_[j - 1];
        }
        keys_[pos] = key;
        values_[pos] = value;
        if (count_ < keys_.size()) ++count_;
    }
    // What a key must pass for offer(key, ...) to keep an entry, as it stands until the next
    // offer. A walk keeps a copy in its registers and asks it before it offers anything: one
    // compare per entry, without a branch that the processor cannot predict.
    struct Bar {
        bool open;  // fewer than three kept: every key passes
        double last;
        bool passes(double key) const { return open | (key > last); }
    };
    Bar bar() const { return {count_ < keys_.size(), keys_.back()}; }
    // The entries kept, largest key first.
    std::span<const T> entries() const { return {values_.data(), count_}; }

private:
    std::array<double, 3> keys_{};
    std::array<T, 3> values_{};
    std::size_t count_ = 0;
};

}  // namespace tickdeck
