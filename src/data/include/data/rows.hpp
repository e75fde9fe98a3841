// The two row records that the scanner data service sends.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tickdeck {

// One symbol's live scanner values; fields in wire order, each JSON key equal to its name.
struct SymbolRow {
    std::string sym;
    std::optional<std::string> name;
    double last = 0;
    std::optional<double> chg;
    std::int64_t vol = 0;
    std::optional<double> rvol;
    std::optional<std::int64_t> float_shares;  // JSON key "float"
    std::optional<double> gap;
    double hod = 0;
    std::uint32_t hodc = 0;
    double dvol = 0;
    std::optional<double> mcap;
    std::optional<std::string> sector;
    std::int64_t tc = 0;
    std::int64_t vpm = 0;

    friend bool operator==(const SymbolRow&, const SymbolRow&) = default;
};

// Asks the processor now for every cache line of `object`, which a row spans four or five
// of: rows that are asked for together have their misses overlap, where reading them one after
// another would wait for each in turn.
template <bool ForWriting = false, class T>
void prefetch_lines(const T& object) {
    const char* const bytes = reinterpret_cast<const char*>(&object);
    for (std::size_t offset = 0; offset < sizeof(T); offset += 64)
        __builtin_prefetch(bytes + offset, ForWriting);
    __builtin_prefetch(bytes + sizeof(T) - 1, ForWriting);
}

// An optional real in the real's own eight bytes, for the keys that every frame reads of every
// row. Nothing is one signalling NaN, which neither arithmetic (its NaNs are quiet) nor the
// feed's reader (it makes no NaN at all) ever gives, so every real that comes is a value.
class PackedReal {
public:
    constexpr PackedReal() = default;
    constexpr PackedReal(const std::optional<double>& v)
        : bits_(v ? std::bit_cast<std::uint64_t>(*v) : no_value) {}
    constexpr bool has_value() const { return bits_ != no_value; }
    constexpr explicit operator bool() const { return has_value(); }
    constexpr double operator*() const { return std::bit_cast<double>(bits_); }
    constexpr double value_or(double otherwise) const { return has_value() ? **this : otherwise; }
    friend constexpr bool operator==(PackedReal, PackedReal) = default;

private:
    static constexpr std::uint64_t no_value = 0x7ff0'0000'0000'0badULL;
    std::uint64_t bits_ = no_value;
};

// What the frame's walks over every row read of it: the tab filters, the sort keys but the
// symbol, and the summary's values, kept by the row store beside each row in a quarter of the
// row's size, so that a walk reads a few cache lines where the rows would take a dozen. One
// cache line each: a walk reads a line per row, and storing a row writes one.
struct alignas(64) RowKeys {
    double last = 0;
    PackedReal chg;
    PackedReal gap;
    double dvol = 0;
    std::int64_t vol = 0;
    std::int64_t tc = 0;
    std::int64_t vpm = 0;
    std::uint32_t hodc = 0;
    std::uint32_t sector = 0;  // the row store's number of the row's sector text; 0 for none

    friend bool operator==(const RowKeys&, const RowKeys&) = default;
};

static_assert(sizeof(RowKeys) == 64);

// The keys of `row`, its sector number left 0 (the row store gives it).
inline RowKeys keys_of(const SymbolRow& row) {
    return {row.last, row.chg, row.gap, row.dvol, row.vol, row.tc, row.vpm, row.hodc, 0};
}

// One after-hours mover.
struct AhRow {
    std::string sym;
    std::optional<std::string> name;
    double last = 0;
    double prev = 0;
    double chg = 0;
    std::int64_t vol = 0;
    double dvol = 0;

    friend bool operator==(const AhRow&, const AhRow&) = default;
};

}  // namespace tickdeck
