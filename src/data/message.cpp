#include "data/message.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include <simdjson.h>

#include "data/json_numbers.hpp"

namespace tickdeck {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// Deepest nesting of arrays and objects a message may have; the envelope is level 1.
constexpr std::size_t MAX_DEPTH = 128;
// The reader refuses a container nested deeper than this, counting an empty one a level less
// than a full one; within_depth() draws the exact line for the empty ones it lets through.
constexpr std::size_t READER_MAX_DEPTH = MAX_DEPTH + 1;
// A parser that grew past this for one large text gives its memory back afterwards.
constexpr std::size_t RETAINED_CAPACITY = 16u << 20;
constexpr std::size_t INITIAL_CAPACITY = 64u << 10;

// Levels of the fixed structure: the envelope, the "symbols" array, a row, a row's values.
constexpr std::size_t ENVELOPE_VALUE_LEVEL = 2;
constexpr std::size_t ROW_VALUE_LEVEL = 4;

// Whether `value`, standing at nesting level `level`, has no container deeper than MAX_DEPTH.
bool within_depth(element value, std::size_t level) {
    switch (value.type()) {
    case element_type::ARRAY:
        if (level > MAX_DEPTH) return false;
        for (element item : value.get_array().value_unsafe()) {
            if (!within_depth(item, level + 1)) return false;
        }
        return true;
    case element_type::OBJECT:
        if (level > MAX_DEPTH) return false;
        for (auto field : value.get_object().value_unsafe()) {
            if (!within_depth(field.value, level + 1)) return false;
        }
        return true;
    default:
        return true;
    }
}

// ---- field values ----

bool read_text(element v, std::string& out) {
    std::string_view s;
    if (v.get_string().get(s)) return false;
    out.assign(s);
    return true;
}

bool read_text(element v, std::optional<std::string>& out) {
    if (v.is_null()) return true;
    std::string_view s;
    if (v.get_string().get(s)) return false;
    out.emplace(s);
    return true;
}

// Any number: integers (signed or unsigned 64-bit) and reals alike.
bool read_real(element v, double& out) { return !v.get_double().get(out); }

bool read_real(element v, std::optional<double>& out) {
    if (v.is_null()) return true;
    double d;
    if (!read_real(v, d)) return false;
    out = d;
    return true;
}

// Only an integer literal within the signed 64-bit range; the reader keeps a fraction or an
// exponent ("1.0", "1e3") as a real, which is refused here.
bool read_integer(element v, std::int64_t& out) { return !v.get_int64().get(out); }

bool read_integer(element v, std::optional<std::int64_t>& out) {
    if (v.is_null()) return true;
    std::int64_t i;
    if (!read_integer(v, i)) return false;
    out = i;
    return true;
}

bool read_count(element v, std::uint32_t& out) {
    std::int64_t i;
    if (!read_integer(v, i) || i < 0 || i > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return false;
    out = static_cast<std::uint32_t>(i);
    return true;
}

// ---- rows ----

constexpr int UNKNOWN_FIELD = -1;

// The fields of SymbolRow, by bit; the required ones must all be present.
enum SymbolField : int { S_SYM, S_NAME, S_LAST, S_CHG, S_VOL, S_RVOL, S_FLOAT, S_GAP, S_HOD, S_HODC, S_DVOL, S_MCAP,
                         S_SECTOR, S_TC, S_VPM };
constexpr std::uint32_t SYMBOL_REQUIRED = 1u << S_SYM | 1u << S_LAST | 1u << S_VOL | 1u << S_HOD | 1u << S_HODC |
                                          1u << S_DVOL | 1u << S_TC | 1u << S_VPM;

int symbol_field(std::string_view key) {
    switch (key.size()) {
    case 2: return key == "tc" ? S_TC : UNKNOWN_FIELD;
    case 3:
        if (key == "sym") return S_SYM;
        if (key == "chg") return S_CHG;
        if (key == "vol") return S_VOL;
        if (key == "gap") return S_GAP;
        if (key == "hod") return S_HOD;
        if (key == "vpm") return S_VPM;
        return UNKNOWN_FIELD;
    case 4:
        if (key == "last") return S_LAST;
        if (key == "name") return S_NAME;
        if (key == "rvol") return S_RVOL;
        if (key == "hodc") return S_HODC;
        if (key == "dvol") return S_DVOL;
        if (key == "mcap") return S_MCAP;
        return UNKNOWN_FIELD;
    case 5: return key == "float" ? S_FLOAT : UNKNOWN_FIELD;
    case 6: return key == "sector" ? S_SECTOR : UNKNOWN_FIELD;
    default: return UNKNOWN_FIELD;
    }
}

bool read_field(SymbolRow& row, int field, element v) {
    switch (field) {
    case S_SYM: return read_text(v, row.sym);
    case S_NAME: return read_text(v, row.name);
    case S_LAST: return read_real(v, row.last);
    case S_CHG: return read_real(v, row.chg);
    case S_VOL: return read_integer(v, row.vol);
    case S_RVOL: return read_real(v, row.rvol);
    case S_FLOAT: return read_integer(v, row.float_shares);
    case S_GAP: return read_real(v, row.gap);
    case S_HOD: return read_real(v, row.hod);
    case S_HODC: return read_count(v, row.hodc);
    case S_DVOL: return read_real(v, row.dvol);
    case S_MCAP: return read_real(v, row.mcap);
    case S_SECTOR: return read_text(v, row.sector);
    case S_TC: return read_integer(v, row.tc);
    case S_VPM: return read_integer(v, row.vpm);
    default: return false;
    }
}

enum AhField : int { A_SYM, A_NAME, A_LAST, A_PREV, A_CHG, A_VOL, A_DVOL };
constexpr std::uint32_t AH_REQUIRED =
    1u << A_SYM | 1u << A_LAST | 1u << A_PREV | 1u << A_CHG | 1u << A_VOL | 1u << A_DVOL;

int ah_field(std::string_view key) {
    if (key == "sym") return A_SYM;
    if (key == "name") return A_NAME;
    if (key == "last") return A_LAST;
    if (key == "prev") return A_PREV;
    if (key == "chg") return A_CHG;
    if (key == "vol") return A_VOL;
    if (key == "dvol") return A_DVOL;
    return UNKNOWN_FIELD;
}

bool read_field(AhRow& row, int field, element v) {
    switch (field) {
    case A_SYM: return read_text(v, row.sym);
    case A_NAME: return read_text(v, row.name);
    case A_LAST: return read_real(v, row.last);
    case A_PREV: return read_real(v, row.prev);
    case A_CHG: return read_real(v, row.chg);
    case A_VOL: return read_integer(v, row.vol);
    case A_DVOL: return read_real(v, row.dvol);
    default: return false;
    }
}

struct SymbolRowFields {
    static int field(std::string_view key) { return symbol_field(key); }
    static constexpr std::uint32_t required = SYMBOL_REQUIRED;
};
struct AhRowFields {
    static int field(std::string_view key) { return ah_field(key); }
    static constexpr std::uint32_t required = AH_REQUIRED;
};

// Decodes every row of `rows` into `out`; false at the first bad one. `unknown_keys` is scratch
// space for the keys that are not fields, kept between rows to spare allocations.
template <class Row, class Fields>
bool decode_rows(array rows, std::vector<Row>& out, std::vector<std::string_view>& unknown_keys) {
    out.reserve(rows.size());
    for (element item : rows) {
        object fields;
        if (item.get_object().get(fields)) return false;
        Row& row = out.emplace_back();
        std::uint32_t seen = 0;
        unknown_keys.clear();
        for (auto [key, value] : fields) {
            const int f = Fields::field(key);
            if (f == UNKNOWN_FIELD) {
                if (!within_depth(value, ROW_VALUE_LEVEL)) return false;
                unknown_keys.push_back(key);
                continue;
            }
            const std::uint32_t bit = 1u << f;
            if ((seen & bit) != 0 || !read_field(row, f, value)) return false;
            seen |= bit;
        }
        if ((seen & Fields::required) != Fields::required) return false;
        // A key given twice in one row is refused, whether or not it is a field.
        if (unknown_keys.size() > 1) {
            std::sort(unknown_keys.begin(), unknown_keys.end());
            if (std::adjacent_find(unknown_keys.begin(), unknown_keys.end()) != unknown_keys.end()) return false;
        }
    }
    return true;
}

// ---- envelope ----

enum class Kind { Snapshot, Update, AfterHours, Ping };

std::optional<Kind> kind_of(std::string_view type) {
    if (type == "snapshot") return Kind::Snapshot;
    if (type == "update") return Kind::Update;
    if (type == "afterhours") return Kind::AfterHours;
    if (type == "ping") return Kind::Ping;
    return std::nullopt;
}

std::optional<WsMessage> decode_message(element root) {
    object envelope;
    if (root.get_object().get(envelope)) return std::nullopt;

    int type_count = 0, symbols_count = 0;
    element type_value, symbols_value;
    for (auto [key, value] : envelope) {
        if (key == "type") {
            ++type_count;
            type_value = value;
        } else if (key == "symbols") {
            ++symbols_count;
            symbols_value = value;
        }
    }
    if (type_count != 1) return std::nullopt;
    std::string_view type;
    if (type_value.get_string().get(type)) return std::nullopt;
    const std::optional<Kind> kind = kind_of(type);
    if (!kind) return std::nullopt;

    // Every key but the ones read is ignored, but still held to the depth limit.
    const bool has_rows = *kind != Kind::Ping;
    for (auto [key, value] : envelope) {
        if (key == "type" || (has_rows && key == "symbols")) continue;
        if (!within_depth(value, ENVELOPE_VALUE_LEVEL)) return std::nullopt;
    }
    if (!has_rows) return Ping{};

    array rows;
    if (symbols_count != 1 || symbols_value.get_array().get(rows)) return std::nullopt;
    thread_local std::vector<std::string_view> unknown_keys;
    switch (*kind) {
    case Kind::Snapshot: {
        Snapshot m;
        if (!decode_rows<SymbolRow, SymbolRowFields>(rows, m.symbols, unknown_keys)) return std::nullopt;
        return m;
    }
    case Kind::Update: {
        Update m;
        if (!decode_rows<SymbolRow, SymbolRowFields>(rows, m.symbols, unknown_keys)) return std::nullopt;
        return m;
    }
    case Kind::AfterHours: {
        AfterHoursGainers m;
        if (!decode_rows<AhRow, AhRowFields>(rows, m.symbols, unknown_keys)) return std::nullopt;
        return m;
    }
    case Kind::Ping: break;
    }
    return std::nullopt;
}

// ---- the reader ----

// A parser with the depth limit set; nothing when its first buffers cannot be had.
std::optional<simdjson::dom::parser> make_parser() {
    simdjson::dom::parser parser;
    if (parser.allocate(INITIAL_CAPACITY, READER_MAX_DEPTH) != simdjson::SUCCESS) return std::nullopt;
    return parser;
}

// One parser per thread, reused from message to message.
std::optional<simdjson::dom::parser>& local_parser() {
    thread_local std::optional<simdjson::dom::parser> parser;
    if (!parser) parser = make_parser();
    return parser;
}

// Stores every row under a copy of its sym, in order: a later row of a symbol replaces an earlier one.
void store_rows(std::unordered_map<std::string, SymbolRow>& rows, std::vector<SymbolRow>& incoming) {
    for (SymbolRow& row : incoming) {
        rows.try_emplace(row.sym).first->second = std::move(row);
    }
}

}  // namespace

std::optional<WsMessage> parse_ws_message(std::string_view text) {
    std::optional<simdjson::dom::parser>& parser = local_parser();
    if (!parser) return std::nullopt;

    element root;
    auto error = parser->parse(text.data(), text.size()).get(root);
    std::optional<std::string> widened;
    if (error == simdjson::NUMBER_ERROR && (widened = widen_big_integers(text))) {
        error = parser->parse(*widened).get(root);
    }
    std::optional<WsMessage> message;
    if (!error) message = decode_message(root);

    if (parser->capacity() > RETAINED_CAPACITY) parser.reset();
    return message;
}

void apply_ws_message(SharedApp& shared, std::string_view text) {
    std::optional<WsMessage> message = parse_ws_message(text);
    if (!message) return;

    if (auto* snapshot = std::get_if<Snapshot>(&*message)) {
        // The replacement map is built and the old one freed outside the lock; the swap
        // in between is all the lock covers.
        std::unordered_map<std::string, SymbolRow> fresh;
        fresh.reserve(snapshot->symbols.size());
        store_rows(fresh, snapshot->symbols);
        {
            std::lock_guard lock(shared.mutex);
            shared.app.rows.swap(fresh);
        }
    } else if (auto* update = std::get_if<Update>(&*message)) {
        std::lock_guard lock(shared.mutex);
        store_rows(shared.app.rows, update->symbols);
    } else if (auto* after_hours = std::get_if<AfterHoursGainers>(&*message)) {
        std::lock_guard lock(shared.mutex);
        shared.app.ah_rows.swap(after_hours->symbols);
    }
}

}  // namespace tickdeck
