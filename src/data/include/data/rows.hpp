// The two row records that the scanner data service sends.
#pragma once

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
