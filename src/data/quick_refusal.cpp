#include "quick_refusal.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tickdeck {
namespace {

constexpr std::size_t not_found = std::string_view::npos;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view t, std::size_t i) {
    while (i < t.size() && is_space(t[i])) ++i;
    return i;
}

// A string starting at the quote at i: where it ends (after the closing quote), and whether it
// holds an escape. not_found when it does not end.
struct Str {
    std::size_t end = not_found;
    bool escaped = false;
};

Str skip_string(std::string_view t, std::size_t i) {
    Str s;
    for (++i; i < t.size(); ++i) {
        if (t[i] == '"') {
            s.end = i + 1;
            return s;
        }
        if (t[i] == '\\') {
            s.escaped = true;
            ++i;
        }
    }
    return s;
}

// Skips one value of a valid text from i; not_found when the text ends first. Exact for valid JSON;
// on anything else its answer does not matter, since such a text is refused anyway.
std::size_t skip_value(std::string_view t, std::size_t i) {
    if (i >= t.size()) return not_found;
    if (t[i] == '"') return skip_string(t, i).end;
    if (t[i] == '{' || t[i] == '[') {
        std::size_t depth = 0;
        for (; i < t.size(); ++i) {
            const char c = t[i];
            if (c == '"') {
                i = skip_string(t, i).end;
                if (i == not_found) return not_found;
                --i;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return not_found;
    }
    while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && !is_space(t[i])) ++i;
    return i;
}

// The required fields of one kind's rows, as raw keys.
struct RowKind {
    const std::string_view* keys;
    std::size_t count;
};

constexpr std::string_view symbol_row_keys[] = {"sym",  "last", "vol", "hod",
                                                "hodc", "dvol", "tc",  "vpm"};
constexpr std::string_view ah_row_keys[] = {"sym", "last", "prev", "chg", "vol", "dvol"};

std::optional<RowKind> row_kind(std::string_view type) {
    if (type == "snapshot" || type == "update")
        return RowKind{symbol_row_keys, std::size(symbol_row_keys)};
    if (type == "afterhours") return RowKind{ah_row_keys, std::size(ah_row_keys)};
    return std::nullopt;
}

enum class Verdict { Refused, Fine, Unknown };

// The element object at i: Refused when it cannot hold every required key (a key with an
// escape might be any of them); its end is stored in `end`.
Verdict check_row(std::string_view t, std::size_t i, const RowKind& kind, std::size_t& end) {
    if (t[i] != '{') return Verdict::Refused;
    std::uint32_t seen = 0;
    std::size_t escaped = 0;
    i = skip_space(t, i + 1);
    if (i < t.size() && t[i] == '}') {
        end = i + 1;
        return kind.count > 0 ? Verdict::Refused : Verdict::Fine;
    }
    for (;;) {
        if (i >= t.size() || t[i] != '"') return Verdict::Unknown;
        const Str key = skip_string(t, i);
        if (key.end == not_found) return Verdict::Unknown;
        if (key.escaped) {
            ++escaped;
        } else {
            const std::string_view name = t.substr(i + 1, key.end - i - 2);
            for (std::size_t k = 0; k < kind.count; ++k) {
                if (name == kind.keys[k]) seen |= 1u << k;
            }
        }
        i = skip_space(t, key.end);
        if (i >= t.size() || t[i] != ':') return Verdict::Unknown;
        i = skip_value(t, skip_space(t, i + 1));
        if (i == not_found) return Verdict::Unknown;
        i = skip_space(t, i);
        if (i >= t.size()) return Verdict::Unknown;
        if (t[i] == '}') break;
        if (t[i] != ',') return Verdict::Unknown;
        i = skip_space(t, i + 1);
    }
    end = i + 1;
    return static_cast<std::size_t>(std::popcount(seen)) + escaped < kind.count ? Verdict::Refused
                                                                                : Verdict::Fine;
}

// The array at i, element by element.
bool rows_refused(std::string_view t, std::size_t i, const RowKind& kind) {
    i = skip_space(t, i + 1);
    if (i < t.size() && t[i] == ']') return false;
    for (;;) {
        if (i >= t.size()) return false;
        std::size_t end = not_found;
        const Verdict v = check_row(t, i, kind, end);
        if (v == Verdict::Refused) return true;
        if (v == Verdict::Unknown) return false;
        i = skip_space(t, end);
        if (i >= t.size() || t[i] != ',') return false;
        i = skip_space(t, i + 1);
    }
}

}  // namespace

bool surely_refused(std::string_view t) {
    std::size_t i = skip_space(t, 0);
    if (i >= t.size() || t[i] != '{') return false;
    std::optional<std::string_view> type;
    std::size_t symbols = not_found, type_at = not_found;
    i = skip_space(t, i + 1);
    if (i < t.size() && t[i] == '}') return false;
    for (;;) {
        if (i >= t.size() || t[i] != '"') return false;
        const Str key = skip_string(t, i);
        if (key.end == not_found) return false;
        const std::string_view name =
            key.escaped ? std::string_view() : t.substr(i + 1, key.end - i - 2);
        i = skip_space(t, key.end);
        if (i >= t.size() || t[i] != ':') return false;
        i = skip_space(t, i + 1);
        if (i >= t.size()) return false;
        // Of a key given twice the first is taken: such a text is refused whatever it holds.
        if (name == "type" && !type && t[i] == '"') {
            const Str value = skip_string(t, i);
            if (value.end == not_found) return false;
            if (!value.escaped) {
                type = t.substr(i + 1, value.end - i - 2);
                type_at = i;
            }
        } else if (name == "symbols" && symbols == not_found && t[i] == '[') {
            symbols = i;
            // "type" usually comes first: the rows are then looked at before the rest is walked.
            if (type) {
                const std::optional<RowKind> kind = row_kind(*type);
                if (kind && rows_refused(t, symbols, *kind)) return true;
            }
        }
        i = skip_value(t, i);
        if (i == not_found) return false;
        i = skip_space(t, i);
        if (i >= t.size()) return false;
        if (t[i] == '}') break;
        if (t[i] != ',') return false;
        i = skip_space(t, i + 1);
    }
    // Rows that came before "type" are looked at now.
    if (!type || symbols == not_found || symbols > type_at) return false;
    const std::optional<RowKind> kind = row_kind(*type);
    return kind && rows_refused(t, symbols, *kind);
}

}  // namespace tickdeck
