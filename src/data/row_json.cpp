/*
 * Turns one parsed JSON object into a typed row, in place, so a caller can feed many objects
 * through the same row. The shared loop looks each key up in a per-row table of fields, reads its
 * value with a reader chosen by the member's type, and records the field as a bit. Once the keys
 * are through, those bits show whether a required field is absent and which optional members still
 * hold a value from an earlier row. Keys outside the table are tolerated, but still checked for
 * repeats and for nesting depth.
 */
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

// The reader's get() returns an error code that is zero on success, so a negated call means the
// value has that type. Scalars pass at any level, since only containers count towards the depth.
// The level is tested before descending, which also bounds this recursion. From level 4, 125
// containers nested in one another end at level 128 and pass; one more reaches 129 and fails.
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
    // Assigning into the string already there can reuse its buffer, while emplace would destroy it
    // and build a new one.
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

// Reads through the signed 64-bit reader and checks the range before narrowing, because the cast
// alone would wrap: -1 would become 4294967295. That number itself is accepted, 4294967296 is
// refused.
bool read_count(element v, std::uint32_t& out) {
    std::int64_t i;
    if (!read_integer(v, i) || i < 0 || i > std::int64_t{std::numeric_limits<std::uint32_t>::max()})
        return false;
    out = static_cast<std::uint32_t>(i);
    return true;
}

// Negative, so it can't collide with a bit number; it must be tested for before being used as a
// shift count.
constexpr int unknown_field = -1;

// Left undefined, so decoding a row type that has no specialisation fails to compile.
template <class Row>
struct Fields;

// SymbolRow's fields by bit number.
template <>
struct Fields<SymbolRow> {
    enum : int {
        Sym,
        Name,
        Last,
        Chg,
        Vol,
        Rvol,
        Float,
        Gap,
        Hod,
        Hodc,
        Dvol,
        Mcap,
        Sector,
        Tc,
        Vpm
    };
    // Fields outside this mask must be optional members and be listed in clear_missing, or a row
    // lacking them would keep an earlier row's value.
    static constexpr std::uint32_t required = 1u << Sym | 1u << Last | 1u << Vol | 1u << Hod |
                                              1u << Hodc | 1u << Dvol | 1u << Tc | 1u << Vpm;

    // Switching on the length first means a key is compared only with names of its own size.
    static int field(std::string_view key) {
        switch (key.size()) {
            case 2:
                return key == "tc" ? Tc : unknown_field;
            case 3:
                if (key == "sym") return Sym;
                if (key == "chg") return Chg;
                if (key == "vol") return Vol;
                if (key == "gap") return Gap;
                if (key == "hod") return Hod;
                if (key == "vpm") return Vpm;
                return unknown_field;
            case 4:
                if (key == "last") return Last;
                if (key == "name") return Name;
                if (key == "rvol") return Rvol;
                if (key == "hodc") return Hodc;
                if (key == "dvol") return Dvol;
                if (key == "mcap") return Mcap;
                return unknown_field;
            case 5:
                return key == "float" ? Float : unknown_field;
            case 6:
                return key == "sector" ? Sector : unknown_field;
            default:
                return unknown_field;
        }
    }

    static bool read(SymbolRow& row, int field, element v) {
        switch (field) {
            case Sym:
                return read_text(v, row.sym);
            case Name:
                return read_text(v, row.name);
            case Last:
                return read_real(v, row.last);
            case Chg:
                return read_real(v, row.chg);
            case Vol:
                return read_integer(v, row.vol);
            case Rvol:
                return read_real(v, row.rvol);
            case Float:
                return read_integer(v, row.float_shares);
            case Gap:
                return read_real(v, row.gap);
            case Hod:
                return read_real(v, row.hod);
            case Hodc:
                return read_count(v, row.hodc);
            case Dvol:
                return read_real(v, row.dvol);
            case Mcap:
                return read_real(v, row.mcap);
            case Sector:
                return read_text(v, row.sector);
            case Tc:
                return read_integer(v, row.tc);
            case Vpm:
                return read_integer(v, row.vpm);
            default:
                return false;
        }
    }

    // A field given as null has its bit set and was already reset by its reader, so only absent
    // ones are handled here.
    static void clear_missing(SymbolRow& row, std::uint32_t seen) {
        if (!(seen & 1u << Name)) row.name.reset();
        if (!(seen & 1u << Chg)) row.chg.reset();
        if (!(seen & 1u << Rvol)) row.rvol.reset();
        if (!(seen & 1u << Float)) row.float_shares.reset();
        if (!(seen & 1u << Gap)) row.gap.reset();
        if (!(seen & 1u << Mcap)) row.mcap.reset();
        if (!(seen & 1u << Sector)) row.sector.reset();
    }
};

// Unlike in SymbolRow, the change is required here; the name is the only optional field. The mask
// is therefore 125, all seven bits (127) less Name's 2.
template <>
struct Fields<AhRow> {
    enum : int { Sym, Name, Last, Prev, Chg, Vol, Dvol };
    static constexpr std::uint32_t required =
        1u << Sym | 1u << Last | 1u << Prev | 1u << Chg | 1u << Vol | 1u << Dvol;

    static int field(std::string_view key) {
        if (key == "sym") return Sym;
        if (key == "name") return Name;
        if (key == "last") return Last;
        if (key == "prev") return Prev;
        if (key == "chg") return Chg;
        if (key == "vol") return Vol;
        if (key == "dvol") return Dvol;
        return unknown_field;
    }

    static bool read(AhRow& row, int field, element v) {
        switch (field) {
            case Sym:
                return read_text(v, row.sym);
            case Name:
                return read_text(v, row.name);
            case Last:
                return read_real(v, row.last);
            case Prev:
                return read_real(v, row.prev);
            case Chg:
                return read_real(v, row.chg);
            case Vol:
                return read_integer(v, row.vol);
            case Dvol:
                return read_real(v, row.dvol);
            default:
                return false;
        }
    }

    static void clear_missing(AhRow& row, std::uint32_t seen) {
        if (!(seen & 1u << Name)) row.name.reset();
    }
};

template <class Row>
bool decode(element item, Row& row, KeyScratch& scratch) {
    using F = Fields<Row>;
    object fields;
    if (item.get_object().get(fields)) return false;
    std::uint32_t seen = 0;
    // Drops the previous row's keys but keeps the capacity. The views point into the parsed
    // document, so they must not be used after it is gone.
    scratch.clear();
    for (auto [key, value] : fields) {
        const int f = F::field(key);
        if (f == unknown_field) {
            // Only unknown keys need the depth check: the field readers take strings, numbers or
            // null, so a container under a known key is refused anyway.
            if (!within_depth(value, row_value_level)) return false;
            scratch.push_back(key);
            continue;
        }
        const std::uint32_t bit = 1u << f;
        // The repeat test comes first, so a second value never overwrites the first.
        if ((seen & bit) != 0 || !F::read(row, f, value)) return false;
        seen |= bit;
    }
    // An AhRow without "dvol" but with the other required fields gives 61, which is not 125, and
    // is refused.
    if ((seen & F::required) != F::required) return false;
    // A key given twice in one row is refused, whether or not it is a field.
    if (scratch.size() > 1) {
        // Sorting puts equal keys side by side, so one pass over neighbours finds a repeat. Known
        // keys never get here; their bits have caught repeats already.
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
