#include "row_json.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tickdeck {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

bool within_depth(element value, std::size_t level) {
    array items;
    object fields;
    if (!value.get_array().get(items)) {
        if (level > max_depth) return false;
        for (element item : items) {
            if (!within_depth(item, level + 1)) return false;
        }
    } else if (!value.get_object().get(fields)) {
        if (level > max_depth) return false;
        for (auto field : fields) {
            if (!within_depth(field.value, level + 1)) return false;
        }
    }
    return true;
}

namespace {

// ---- field values; an optional one takes null as nothing ----

bool read_text(element v, std::string& out) {
    std::string_view s;
    if (v.get_string().get(s)) return false;
    out.assign(s);
    return true;
}

bool read_text(element v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    std::string_view s;
    if (v.get_string().get(s)) return false;
    if (out) {
        out->assign(s);
    } else {
        out.emplace(s);
    }
    return true;
}

// Any number: an integer (signed or unsigned 64-bit) or a real.
bool read_real(element v, double& out) {
    return !v.get_double().get(out);
}

bool read_real(element v, std::optional<double>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    double d;
    if (!read_real(v, d)) return false;
    out = d;
    return true;
}

// Only an integer literal within the signed 64-bit range: the reader keeps a literal with a
// fraction or an exponent ("1.0", "1e3") as a real, which is refused here.
bool read_integer(element v, std::int64_t& out) {
    return !v.get_int64().get(out);
}

bool read_integer(element v, std::optional<std::int64_t>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    std::int64_t i;
    if (!read_integer(v, i)) return false;
    out = i;
    return true;
}

bool read_count(element v, std::uint32_t& out) {
    std::int64_t i;
    if (!read_integer(v, i) || i < 0 || i > std::int64_t{std::numeric_limits<std::uint32_t>::max()})
        return false;
    out = static_cast<std::uint32_t>(i);
    return true;
}

constexpr int unknown_field = -1;

template <class Row>
struct Fields;

// SymbolRow's fields by bit number.
template <>
struct Fields<SymbolRow> {
    enum : int {
        SYM,
        NAME,
        LAST,
        CHG,
        VOL,
        RVOL,
        FLOAT,
        GAP,
        HOD,
        HODC,
        DVOL,
        MCAP,
        SECTOR,
        TC,
        VPM
    };
    static constexpr std::uint32_t required = 1u << SYM | 1u << LAST | 1u << VOL | 1u << HOD |
                                              1u << HODC | 1u << DVOL | 1u << TC | 1u << VPM;

    static int field(std::string_view key) {
        switch (key.size()) {
            case 2:
                return key == "tc" ? TC : unknown_field;
            case 3:
                if (key == "sym") return SYM;
                if (key == "chg") return CHG;
                if (key == "vol") return VOL;
                if (key == "gap") return GAP;
                if (key == "hod") return HOD;
                if (key == "vpm") return VPM;
                return unknown_field;
            case 4:
                if (key == "last") return LAST;
                if (key == "name") return NAME;
                if (key == "rvol") return RVOL;
                if (key == "hodc") return HODC;
                if (key == "dvol") return DVOL;
                if (key == "mcap") return MCAP;
                return unknown_field;
            case 5:
                return key == "float" ? FLOAT : unknown_field;
            case 6:
                return key == "sector" ? SECTOR : unknown_field;
            default:
                return unknown_field;
        }
    }

    static bool read(SymbolRow& row, int field, element v) {
        switch (field) {
            case SYM:
                return read_text(v, row.sym);
            case NAME:
                return read_text(v, row.name);
            case LAST:
                return read_real(v, row.last);
            case CHG:
                return read_real(v, row.chg);
            case VOL:
                return read_integer(v, row.vol);
            case RVOL:
                return read_real(v, row.rvol);
            case FLOAT:
                return read_integer(v, row.float_shares);
            case GAP:
                return read_real(v, row.gap);
            case HOD:
                return read_real(v, row.hod);
            case HODC:
                return read_count(v, row.hodc);
            case DVOL:
                return read_real(v, row.dvol);
            case MCAP:
                return read_real(v, row.mcap);
            case SECTOR:
                return read_text(v, row.sector);
            case TC:
                return read_integer(v, row.tc);
            case VPM:
                return read_integer(v, row.vpm);
            default:
                return false;
        }
    }

    static void clear_missing(SymbolRow& row, std::uint32_t seen) {
        if (!(seen & 1u << NAME)) row.name.reset();
        if (!(seen & 1u << CHG)) row.chg.reset();
        if (!(seen & 1u << RVOL)) row.rvol.reset();
        if (!(seen & 1u << FLOAT)) row.float_shares.reset();
        if (!(seen & 1u << GAP)) row.gap.reset();
        if (!(seen & 1u << MCAP)) row.mcap.reset();
        if (!(seen & 1u << SECTOR)) row.sector.reset();
    }
};

template <>
struct Fields<AhRow> {
    enum : int { SYM, NAME, LAST, PREV, CHG, VOL, DVOL };
    static constexpr std::uint32_t required =
        1u << SYM | 1u << LAST | 1u << PREV | 1u << CHG | 1u << VOL | 1u << DVOL;

    static int field(std::string_view key) {
        if (key == "sym") return SYM;
        if (key == "name") return NAME;
        if (key == "last") return LAST;
        if (key == "prev") return PREV;
        if (key == "chg") return CHG;
        if (key == "vol") return VOL;
        if (key == "dvol") return DVOL;
        return unknown_field;
    }

    static bool read(AhRow& row, int field, element v) {
        switch (field) {
            case SYM:
                return read_text(v, row.sym);
            case NAME:
                return read_text(v, row.name);
            case LAST:
                return read_real(v, row.last);
            case PREV:
                return read_real(v, row.prev);
            case CHG:
                return read_real(v, row.chg);
            case VOL:
                return read_integer(v, row.vol);
            case DVOL:
                return read_real(v, row.dvol);
            default:
                return false;
        }
    }

    static void clear_missing(AhRow& row, std::uint32_t seen) {
        if (!(seen & 1u << NAME)) row.name.reset();
    }
};

template <class Row>
bool decode(element item, Row& row, KeyScratch& scratch) {
    using F = Fields<Row>;
    object fields;
    if (item.get_object().get(fields)) return false;
    std::uint32_t seen = 0;
    scratch.clear();
    for (auto [key, value] : fields) {
        const int f = F::field(key);
        if (f == unknown_field) {
            if (!within_depth(value, row_value_level)) return false;
            scratch.push_back(key);
            continue;
        }
        const std::uint32_t bit = 1u << f;
        if ((seen & bit) != 0 || !F::read(row, f, value)) return false;
        seen |= bit;
    }
    if ((seen & F::required) != F::required) return false;
    // A key given twice in one row is refused, whether or not it is a field.
    if (scratch.size() > 1) {
        std::sort(scratch.begin(), scratch.end());
        if (std::adjacent_find(scratch.begin(), scratch.end()) != scratch.end()) return false;
    }
    F::clear_missing(row, seen);
    return true;
}

}  // namespace

bool decode_row(element item, SymbolRow& row, KeyScratch& scratch) {
    return decode(item, row, scratch);
}
bool decode_row(element item, AhRow& row, KeyScratch& scratch) {
    return decode(item, row, scratch);
}

}  // namespace tickdeck
