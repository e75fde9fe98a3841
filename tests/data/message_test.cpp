/*
 * Builds message texts and checks what parse_ws_message, apply_ws_message, MessageDecoder and
 * UpdateBatch make of them. Small builders turn field lists into JSON rows and rows into messages;
 * cases() pairs such texts with an expected verdict and effect, and one parameterized test runs
 * each case against a freshly seeded state. A refused text must change nothing. The later tests
 * send series of messages through one decoder or batch, to check that reused memory shows no old
 * data, that delayed stores match immediate ones, and that large texts do not keep their memory.
 */
#include "data/message.hpp"

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tickdeck {
namespace {

// A field value that drops the field from the row.
const std::string drop = "<drop>";

using Fields = std::vector<std::pair<std::string, std::string>>;

// The row as JSON text: `base` with `changes` applied (a changed value replaces the base one in
// place, `drop` removes it, a new key is appended).
std::string object_json(Fields base, const Fields& changes) {
    // Changes are applied in turn to the local copy of `base`, so a second change of a key acts on
    // the result of the first.
    for (const auto& change : changes) {
        const auto& [key, value] = change;
        auto it = std::find_if(base.begin(), base.end(),
                               [&](const auto& f) { return f.first == change.first; });
        if (it == base.end()) {
            // Dropping a key that `base` lacks does nothing. The case "name absent stores no name"
            // relies on this: srow has no name to begin with, so its row stays as it was.
            if (value != drop) base.emplace_back(key, value);
        } else if (value == drop) {
            base.erase(it);
        } else {
            it->second = value;
        }
    }
    std::string out = "{";
    for (const auto& [key, value] : base) {
        // `out` holds just the opening brace before the first field, so a size above 1 means a
        // field is already there and needs a comma after it.
        if (out.size() > 1) out += ",";
        out.append("\"").append(key).append("\":").append(value);
    }
    return out + "}";
}

// A SymbolRow with only the required fields.
std::string srow(const std::string& sym, const Fields& changes = {}) {
    // These values are repeated in required_only(), which says what the row must decode to; change
    // both together.
    return object_json({{"sym", "\"" + sym + "\""},
                        {"last", "1.5"},
                        {"vol", "100"},
                        {"hod", "2"},
                        {"hodc", "3"},
                        {"dvol", "150"},
                        {"tc", "4"},
                        {"vpm", "5"}},
                       changes);
}

// `object` with `text` added before its closing brace.
std::string with_text(const std::string& object, const std::string& text) {
    // Adds a key that is already there, which object_json cannot do because it replaces a value in
    // place. `text` must start with a comma: with ",\"vol\":100" the row from srow("NEW") carries
    // vol twice.
    return object.substr(0, object.size() - 1) + text + "}";
}

// An after-hours row without a name. The expected AhRow values in the case "afterhours replaces
// the list in received order" repeat these numbers.
std::string ahrow(const std::string& sym, const Fields& changes = {}) {
    return object_json({{"sym", "\"" + sym + "\""},
                        {"last", "2"},
                        {"prev", "1"},
                        {"chg", "100"},
                        {"vol", "10"},
                        {"dvol", "20"}},
                       changes);
}

std::string message(const std::string& type, const std::vector<std::string>& rows) {
    std::string out = "{\"type\":\"" + type + "\",\"symbols\":[";
    for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? "," : "") + rows[i];
    return out + "]}";
}

std::string update(const std::string& row) {
    return message("update", {row});
}

// `n` arrays nested in each other, the innermost holding `inner`.
std::string nested_arrays(std::size_t n, const std::string& inner) {
    return std::string(n, '[') + inner + std::string(n, ']');
}

// Unlike nested_arrays, the innermost object holds a number: n = 2 gives {"a":{"a":1}}, which is
// two levels deep.
std::string nested_objects(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "{\"a\":";
    out += "1";
    return out + std::string(n, '}');
}

// Fills the optional fields too, such as name, rvol and sector, so that a value left behind when a
// shorter row replaces this one makes the comparison fail. The name is built from r.sym because
// `sym` has been moved from by then.
SymbolRow row_named(std::string sym, std::int64_t vol) {
    SymbolRow r;
    r.sym = std::move(sym);
    r.name = "Name of " + r.sym;
    r.last = 10;
    r.chg = 1.25;
    r.vol = vol;
    r.rvol = 2;
    r.float_shares = 1000;
    r.gap = -3;
    r.hod = 11;
    r.hodc = 2;
    r.dvol = 1e6;
    r.mcap = 5e9;
    r.sector = "Tech";
    r.tc = 9;
    r.vpm = 8;
    return r;
}

AhRow ah(std::string sym, double chg) {
    AhRow r;
    r.sym = std::move(sym);
    r.last = 3;
    r.prev = 2;
    r.chg = chg;
    r.vol = 5;
    r.dvol = 15;
    return r;
}

// The state every case starts from: two rows, two after-hours rows and view fields set away
// from their defaults, so that a change to any of them shows.
void seed(App& app) {
    app.rows.put(row_named("AAA", 1));
    app.rows.put(row_named("BBB", 2));
    app.ah_rows = {ah("X", 1), ah("Y", 2)};
    app.search_query = "q";
    app.search_mode = true;
    app.tab = 3;
    app.scroll_offset = 7;
    app.connected = true;
}

// The row the message `srow(sym)` decodes to.
SymbolRow required_only(const std::string& sym) {
    // Leaves name, chg, rvol, float_shares, gap, mcap and sector at their defaults. Comparing a
    // stored row with this one therefore also proves that nothing of an earlier row survived in
    // them.
    SymbolRow r;
    r.sym = sym;
    r.last = 1.5;
    r.vol = 100;
    r.hod = 2;
    r.hodc = 3;
    r.dvol = 150;
    r.tc = 4;
    r.vpm = 5;
    return r;
}

using Check = std::function<void(const App&)>;

// One text with its expected outcome. A valid text with a null `check` is one that must be
// accepted and yet leave the rows and the after-hours list as seeded, such as a ping or an empty
// update.
struct Case {
    std::string label;
    std::string text;
    bool valid;
    Check check;  // for a valid text: its effect; a refused text must leave the state as seeded
};

// Looks up a row without ending the test when it is missing: a fatal ASSERT cannot be used in a
// function that returns a value. The failure is recorded and a default row is returned, static so
// that the reference outlives the call.
const SymbolRow& row_of(const App& app, const std::string& sym) {
    static const SymbolRow missing;
    const SymbolRow* row = app.rows.find(sym);
    EXPECT_NE(row, nullptr) << sym << " is not stored";
    return row == nullptr ? missing : *row;
}

// A valid update of NEW whose one field `key` is `json`; `check` looks at the stored row.
Case new_field(std::string label, const std::string& key, const std::string& json,
               std::function<void(const SymbolRow&)> check) {
    // The field goes through srow's changes, so `key` may replace a required field, add an
    // optional or unknown one, or with `drop` remove it. The seeded state has no NEW, so the row
    // the check sees can only come from this message.
    return {std::move(label), update(srow("NEW", {{key, json}})), true,
            [check = std::move(check)](const App& app) { check(row_of(app, "NEW")); }};
}

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would show as the raw bytes of the struct instead of its label.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.label;
}

// Needs no check, since the test compares the state after a refused text with the state before it.
Case refused(std::string label, std::string text) {
    return {std::move(label), std::move(text), false, nullptr};
}

std::vector<Case> cases() {
    // The same rows that seed() stores. The checks that use them capture by value, because they
    // run from the test long after this function has returned.
    const SymbolRow seeded_a = row_named("AAA", 1);
    const SymbolRow seeded_b = row_named("BBB", 2);
    std::vector<Case> c;

    // Snapshots.
    c.push_back({"snapshot replaces every row", message("snapshot", {srow("CCC"), srow("DDD")}),
                 true, [](const App& app) {
                     ASSERT_EQ(app.rows.size(), 2u);
                     EXPECT_EQ(row_of(app, "CCC"), required_only("CCC"));
                     EXPECT_EQ(row_of(app, "DDD"), required_only("DDD"));
                 }});
    // Both rows are CCC, with vol 1 and then 2. One row with vol 2 must remain, so a repeated
    // symbol is neither refused nor stored twice.
    c.push_back({"snapshot keeps the later of two rows of a symbol",
                 message("snapshot", {srow("CCC", {{"vol", "1"}}), srow("CCC", {{"vol", "2"}})}),
                 true, [](const App& app) {
                     ASSERT_EQ(app.rows.size(), 1u);
                     EXPECT_EQ(row_of(app, "CCC").vol, 2);
                 }});
    c.push_back({"empty snapshot empties the rows", message("snapshot", {}), true,
                 [](const App& app) { EXPECT_TRUE(app.rows.empty()); }});
    // Here the rows come before the type, so decoding must not depend on knowing the kind of
    // message when it reaches `symbols`.
    c.push_back({"keys in any order", "{\"symbols\":[" + srow("CCC") + "],\"type\":\"snapshot\"}",
                 true, [](const App& app) {
                     ASSERT_EQ(app.rows.size(), 1u);
                     EXPECT_EQ(row_of(app, "CCC"), required_only("CCC"));
                 }});
    c.push_back({"whitespace around the object", " \t\r\n" + message("snapshot", {}) + "\n\r\t ",
                 true, [](const App& app) { EXPECT_TRUE(app.rows.empty()); }});

    // Updates.
    c.push_back({"update replaces the whole row", update(srow("AAA")), true, [=](const App& app) {
                     ASSERT_EQ(app.rows.size(), 2u);
                     EXPECT_EQ(row_of(app, "AAA"), required_only("AAA"));  // no name, chg... left
                     EXPECT_EQ(row_of(app, "BBB"), seeded_b);
                 }});
    c.push_back({"update adds a symbol", update(srow("NEW")), true, [=](const App& app) {
                     ASSERT_EQ(app.rows.size(), 3u);
                     EXPECT_EQ(row_of(app, "AAA"), seeded_a);
                     EXPECT_EQ(row_of(app, "NEW"), required_only("NEW"));
                 }});
    c.push_back({"empty update changes nothing", message("update", {}), true, nullptr});
    // The extra keys carry names of App's own view fields. The size check here shows that the row
    // was stored; the test's common comparisons show that connected, tab and search_query did not
    // leak into the state.
    c.push_back({"extra keys of the message are ignored",
                 "{\"x\":{\"y\":[1,2,null]},\"type\":\"update\",\"connected\":false,\"tab\":5,"
                 "\"symbols\":[" +
                     srow("NEW") + "],\"search_query\":\"zz\"}",
                 true, [](const App& app) { EXPECT_EQ(app.rows.size(), 3u); }});
    c.push_back({"every field decoded",
                 update(srow("NEW", {{"name", "\"New Co\""},
                                     {"chg", "-1.5"},
                                     {"rvol", "2.5"},
                                     {"float", "123"},
                                     {"gap", "4"},
                                     {"mcap", "1e9"},
                                     {"sector", "\"Energy\""}})),
                 true, [](const App& app) {
                     SymbolRow want = required_only("NEW");
                     want.name = "New Co";
                     want.chg = -1.5;
                     want.rvol = 2.5;
                     want.float_shares = 123;
                     want.gap = 4;
                     want.mcap = 1e9;
                     want.sector = "Energy";
                     EXPECT_EQ(row_of(app, "NEW"), want);
                 }});
    // The escapes spell "type", "update" and "NEW". Keys, the message type and symbols must all be
    // compared after unescaping, or this message would be refused or stored under another symbol.
    c.push_back({"escaped keys and values mean what they spell",
                 "{\"typ\\u0065\":\"upd\\u0061te\",\"symbols\":[" + srow("N\\u0045W", {}) + "]}",
                 true,
                 [](const App& app) { EXPECT_EQ(row_of(app, "NEW"), required_only("NEW")); }});

    // After hours.
    c.push_back({"afterhours replaces the list in received order",
                 message("afterhours", {ahrow("Z", {{"name", "\"Zed\""}}), ahrow("W")}), true,
                 [](const App& app) {
                     ASSERT_EQ(app.ah_rows.size(), 2u);
                     AhRow z{"Z", "Zed", 2, 1, 100, 10, 20};
                     AhRow w{"W", std::nullopt, 2, 1, 100, 10, 20};
                     EXPECT_EQ(app.ah_rows[0], z);
                     EXPECT_EQ(app.ah_rows[1], w);
                     // The after-hours list and the rows are separate: replacing the one leaves
                     // the two seeded rows in place.
                     EXPECT_EQ(app.rows.size(), 2u);
                 }});
    c.push_back({"empty afterhours empties the list", message("afterhours", {}), true,
                 [](const App& app) { EXPECT_TRUE(app.ah_rows.empty()); }});
    c.push_back(refused("afterhours row without chg",
                        message("afterhours", {ahrow("Z", {{"chg", drop}})})));
    c.push_back(refused("afterhours row with chg null",
                        message("afterhours", {ahrow("Z", {{"chg", "null"}})})));
    c.push_back(refused("afterhours row with a fractional vol",
                        message("afterhours", {ahrow("Z", {{"vol", "1.5"}})})));

    // Pings.
    c.push_back({"ping", "{\"type\":\"ping\"}", true, nullptr});
    // A ping does not look at `symbols`, so neither its wrong type nor its second appearance
    // matters. The same repetition in an update is refused below, and so is a second `type`, even
    // in a ping.
    c.push_back({"ping with extra keys",
                 "{\"symbols\":5,\"type\":\"ping\",\"symbols\":[1],\"t\":{\"a\":[]}}", true,
                 nullptr});

    // The envelope.
    c.push_back(refused("type in other letter case", message("Update", {srow("NEW")})));
    c.push_back(refused("type in capitals", message("UPDATE", {srow("NEW")})));
    c.push_back(refused("unknown type", message("updates", {srow("NEW")})));
    c.push_back(refused("type missing", "{\"symbols\":[" + srow("NEW") + "]}"));
    c.push_back(refused("type twice", "{\"type\":\"update\",\"type\":\"update\",\"symbols\":[" +
                                          srow("NEW") + "]}"));
    c.push_back(refused("type twice in a ping", "{\"type\":\"ping\",\"type\":\"ping\"}"));
    c.push_back(refused("type a number", "{\"type\":1,\"symbols\":[]}"));
    c.push_back(refused("type an array", "{\"type\":[\"update\"],\"symbols\":[]}"));
    c.push_back(refused("type null", "{\"type\":null,\"symbols\":[]}"));
    c.push_back(refused("symbols missing", "{\"type\":\"snapshot\"}"));
    c.push_back(refused("symbols twice", "{\"type\":\"update\",\"symbols\":[" + srow("NEW") +
                                             "],\"symbols\":[" + srow("NEW") + "]}"));
    c.push_back(refused("symbols an object", "{\"type\":\"update\",\"symbols\":{}}"));
    c.push_back(refused("symbols null", "{\"type\":\"snapshot\",\"symbols\":null}"));
    c.push_back(refused("symbols a string", "{\"type\":\"snapshot\",\"symbols\":\"AAA\"}"));
    c.push_back(refused("trailing characters", message("snapshot", {}) + "x"));
    c.push_back(refused("a second value", message("snapshot", {}) + "{}"));
    // The NUL is added as a string of length 1, because appending the literal "\0" would stop at
    // its terminator and add nothing.
    c.push_back(
        refused("a NUL byte after the object", message("snapshot", {}) + std::string(1, '\0')));
    // A form feed is not among JSON's four whitespace characters, which the case "whitespace
    // around the object" covers.
    c.push_back(refused("a form feed around the object", "\f" + message("snapshot", {})));
    // The text up to and including the opening bracket of `symbols` is exactly 30 characters, 19
    // for the brace and type and 11 for the key and bracket. The cut thus leaves an array that
    // never closes.
    c.push_back(refused("cut short", message("snapshot", {srow("CCC")}).substr(0, 30)));
    c.push_back(refused("empty text", ""));
    c.push_back(refused("an array", "[\"snapshot\",[]]"));
    c.push_back(refused("a string", "\"ping\""));
    // 0xC3 starts a two-byte character, but 0x28 is not a continuation byte. The text is refused
    // although the value belongs to a key that is otherwise ignored.
    c.push_back(
        refused("invalid UTF-8 in an ignored value", "{\"type\":\"ping\",\"x\":\"\xC3\x28\"}"));
    c.push_back(refused("a comment", "{\"type\":\"ping\" /* hi */}"));

    // Rows.
    c.push_back(refused("a row missing vpm",
                        message("snapshot", {srow("CCC"), srow("DDD", {{"vpm", drop}})})));
    // Each key gives two cases, one with the field absent and one with it null. Both must be
    // refused, while the optional name and chg may be null.
    for (const char* key : {"sym", "last", "vol", "hod", "hodc", "dvol", "tc"}) {
        c.push_back(
            refused(std::string("a row missing ") + key, update(srow("NEW", {{key, drop}}))));
        c.push_back(refused(std::string("a row with ") + key + " null",
                            update(srow("NEW", {{key, "null"}}))));
    }
    c.push_back(
        refused("a row that is an array", "{\"type\":\"update\",\"symbols\":[[\"NEW\",1.5,100]]}"));
    c.push_back(refused("a row that is a number", "{\"type\":\"update\",\"symbols\":[1]}"));
    c.push_back(refused("a row that is null", "{\"type\":\"update\",\"symbols\":[null]}"));
    // The good rows stand on both sides of the bad one. NEW is decoded before the fault is met and
    // must still not be stored: an update applies whole or not at all.
    c.push_back(
        refused("one bad row among good ones",
                message("update", {srow("NEW"), srow("BAD", {{"vol", "1.5"}}), srow("AAA")})));
    // The second vol has the same value as the first, so it is the repetition that counts, not a
    // conflict between values. The next cases show that this holds for optional and unknown keys
    // as well.
    c.push_back(refused("a required key twice", update(with_text(srow("NEW"), ",\"vol\":100"))));
    c.push_back(refused("an optional key twice",
                        update(with_text(srow("NEW", {{"name", "\"A\""}}), ",\"name\":\"A\""))));
    c.push_back(
        refused("an unknown key twice", update(with_text(srow("NEW", {{"x", "1"}}), ",\"x\":2"))));
    c.push_back(refused("a key twice, once escaped",
                        update(with_text(srow("NEW"), ",\"s\\u0079m\":\"NEW\""))));
    c.push_back(new_field("an unknown key once", "x", "[1,{\"y\":null}]",
                          [](const SymbolRow& r) { EXPECT_EQ(r, required_only("NEW")); }));

    // Field values.
    c.push_back(new_field("last integer 5 gives 5.0", "last", "5",
                          [](const SymbolRow& r) { EXPECT_EQ(r.last, 5.0); }));
    c.push_back(new_field("last with an exponent", "last", "2.5E2",
                          [](const SymbolRow& r) { EXPECT_EQ(r.last, 250.0); }));
    // This is 2^64, one more than an unsigned 64-bit integer holds. A power of two is exact in a
    // double, so the comparison can be exact too.
    c.push_back(new_field("last above 64 bits, written as an integer", "last",
                          "18446744073709551616",
                          [](const SymbolRow& r) { EXPECT_EQ(r.last, 18446744073709551616.0); }));
    // A double near 2^63 cannot tell neighbouring integers apart, so -9223372036854775809 rounds
    // to -2^63. That is why the expected value ends in 808.
    c.push_back(new_field("dvol below -2^63, written as an integer", "dvol", "-9223372036854775809",
                          [](const SymbolRow& r) { EXPECT_EQ(r.dvol, -9223372036854775808.0); }));
    // The smallest positive double is about 4.9e-324, so 1e-400 becomes 0 and is accepted. The
    // opposite end differs: 1e400 exceeds the largest double, about 1.8e308, and is refused.
    c.push_back(new_field("a tiny real underflows to 0", "chg", "1e-400",
                          [](const SymbolRow& r) { EXPECT_EQ(r.chg, 0.0); }));
    c.push_back(refused("a real too large for a double", update(srow("NEW", {{"last", "1e400"}}))));
    c.push_back(refused("a real as a string", update(srow("NEW", {{"last", "\"5\""}}))));
    c.push_back(refused("a real as a boolean", update(srow("NEW", {{"hod", "true"}}))));
    c.push_back(refused("vol with a fraction", update(srow("NEW", {{"vol", "1.5"}}))));
    // Integer fields go by how the number is written, not by its value: 1.0 and 1e3 are whole
    // numbers, yet both are refused.
    c.push_back(refused("vol with a zero fraction", update(srow("NEW", {{"vol", "1.0"}}))));
    c.push_back(refused("vol with an exponent", update(srow("NEW", {{"vol", "1e3"}}))));
    c.push_back(refused("vol with a capital exponent", update(srow("NEW", {{"vol", "1E2"}}))));
    c.push_back(refused("vol as a string", update(srow("NEW", {{"vol", "\"100\""}}))));
    c.push_back(
        new_field("vol -0 is 0", "vol", "-0", [](const SymbolRow& r) { EXPECT_EQ(r.vol, 0); }));
    c.push_back(new_field("vol at the top of the signed range", "vol", "9223372036854775807",
                          [](const SymbolRow& r) { EXPECT_EQ(r.vol, INT64_MAX); }));
    c.push_back(new_field("vol at the bottom of the signed range", "vol", "-9223372036854775808",
                          [](const SymbolRow& r) { EXPECT_EQ(r.vol, INT64_MIN); }));
    // This value still fits an unsigned 64-bit integer. Reading it as one and converting it would
    // turn it into INT64_MIN, so the range has to be checked against the signed limit.
    c.push_back(refused("vol one above the signed range",
                        update(srow("NEW", {{"vol", "9223372036854775808"}}))));
    c.push_back(refused("vol one below the signed range",
                        update(srow("NEW", {{"vol", "-9223372036854775809"}}))));
    c.push_back(refused("vol far above any integer",
                        update(srow("NEW", {{"vol", "123456789012345678901234567890"}}))));
    c.push_back(refused("tc with a fraction", update(srow("NEW", {{"tc", "4.5"}}))));
    c.push_back(refused("vpm with an exponent", update(srow("NEW", {{"vpm", "5e0"}}))));
    c.push_back(new_field("float maps to float_shares", "float", "-42",
                          [](const SymbolRow& r) { EXPECT_EQ(r.float_shares, -42); }));
    c.push_back(refused("float with a fraction", update(srow("NEW", {{"float", "4.2"}}))));
    // hodc is an unsigned 32-bit count: 2^32 - 1 is stored, while 2^32 and -1 below are refused
    // rather than wrapped.
    c.push_back(new_field("hodc at its top", "hodc", "4294967295",
                          [](const SymbolRow& r) { EXPECT_EQ(r.hodc, 4294967295u); }));
    c.push_back(
        new_field("hodc 0", "hodc", "0", [](const SymbolRow& r) { EXPECT_EQ(r.hodc, 0u); }));
    c.push_back(refused("hodc one above its top", update(srow("NEW", {{"hodc", "4294967296"}}))));
    c.push_back(refused("hodc negative", update(srow("NEW", {{"hodc", "-1"}}))));
    c.push_back(refused("hodc with a fraction", update(srow("NEW", {{"hodc", "3.0"}}))));
    c.push_back(new_field("name null stores no name", "name", "null",
                          [](const SymbolRow& r) { EXPECT_EQ(r.name, std::nullopt); }));
    c.push_back(new_field("name absent stores no name", "name", drop,
                          [](const SymbolRow& r) { EXPECT_EQ(r.name, std::nullopt); }));
    // An empty string is a value and must stay distinct from the null and absent names above,
    // which store nullopt.
    c.push_back(new_field("name empty is a name", "name", "\"\"",
                          [](const SymbolRow& r) { EXPECT_EQ(r.name, ""); }));
    c.push_back(new_field("chg null stores no chg", "chg", "null",
                          [](const SymbolRow& r) { EXPECT_EQ(r.chg, std::nullopt); }));
    c.push_back(refused("name a number", update(srow("NEW", {{"name", "5"}}))));
    c.push_back(refused("sym a number", update(srow("NEW", {{"sym", "5"}}))));
    c.push_back(refused("sector an object", update(srow("NEW", {{"sector", "{}"}}))));
    // The same digits appear as a number and as a string. The number is beyond 64 bits but its key
    // is ignored, so it must not spoil the row, and the string must arrive without any change to
    // its digits.
    c.push_back({"a big integer in an ignored key beside a string of digits",
                 update(srow("NEW", {{"x", "-123456789012345678901234"},
                                     {"name", "\"123456789012345678901234\""}})),
                 true, [](const App& app) {
                     EXPECT_EQ(row_of(app, "NEW").name, "123456789012345678901234");
                 }});

    // Nesting: the envelope is level 1, a top-level value level 2, a row level 3, its values
    // level 4.
    c.push_back({"128 levels of arrays",
                 "{\"type\":\"update\",\"x\":" + nested_arrays(127, "1") + ",\"symbols\":[]}", true,
                 nullptr});
    // The envelope adds one level to the arrays: 1 + 127 = 128 is accepted above, 1 + 128 = 129 is
    // refused here.
    c.push_back(refused("129 levels of arrays", "{\"type\":\"update\",\"x\":" +
                                                    nested_arrays(128, "1") + ",\"symbols\":[]}"));
    c.push_back({"128 levels, the deepest empty",
                 "{\"type\":\"update\",\"x\":" + nested_arrays(127, "") + ",\"symbols\":[]}", true,
                 nullptr});
    c.push_back(
        refused("129 levels, the deepest empty",
                "{\"type\":\"update\",\"x\":" + nested_arrays(128, "") + ",\"symbols\":[]}"));
    // Objects and arrays count alike, and an empty container is still a level: 1 for the envelope,
    // 127 arrays and 1 for the object make 129.
    c.push_back(
        refused("129 levels, the deepest an empty object",
                "{\"type\":\"update\",\"x\":" + nested_arrays(127, "{}") + ",\"symbols\":[]}"));
    c.push_back({"128 levels of objects", "{\"type\":\"ping\",\"x\":" + nested_objects(127) + "}",
                 true, nullptr});
    c.push_back(
        refused("129 levels of objects", "{\"type\":\"ping\",\"x\":" + nested_objects(128) + "}"));
    // A ping ignores the content of `symbols`, but the depth limit applies to it all the same.
    c.push_back(refused("129 levels in a ping's symbols",
                        "{\"type\":\"ping\",\"symbols\":" + nested_arrays(128, "") + "}"));
    // The row itself is level 3, so 125 arrays in one of its values reach level 128. One more, in
    // the next case, is too many.
    c.push_back(new_field("128 levels inside a row", "x", nested_arrays(125, ""),
                          [](const SymbolRow& r) { EXPECT_EQ(r, required_only("NEW")); }));
    c.push_back(
        refused("129 levels inside a row", update(srow("NEW", {{"x", nested_arrays(126, "")}}))));
    // A reader that recursed once per level without a limit could exhaust the stack on this text;
    // it has to be refused early.
    c.push_back(
        refused("far too deep", "{\"type\":\"ping\",\"x\":" + nested_arrays(100000, "") + "}"));
    return c;
}

class MessageTest : public ::testing::TestWithParam<Case> {};

// Parses the text once for the verdict alone, then applies it to a seeded state and compares that
// with a copy taken just before. Checking both ways ensures that parsing and applying agree on
// what is valid.
TEST_P(MessageTest, AppliesOrLeavesTheStateAlone) {
    const Case& c = GetParam();
    EXPECT_EQ(parse_ws_message(c.text).has_value(), c.valid);

    SharedApp shared(50);
    seed(shared.app);
    App before = shared.app;
    apply_ws_message(shared, c.text);
    const App& after = shared.app;

    // Nothing but the rows and the after-hours list ever changes.
    EXPECT_EQ(after.search_query, before.search_query);
    EXPECT_EQ(after.search_mode, before.search_mode);
    EXPECT_EQ(after.tab, before.tab);
    EXPECT_EQ(after.scroll_offset, before.scroll_offset);
    EXPECT_EQ(after.max_rows, before.max_rows);
    EXPECT_EQ(after.connected, before.connected);
    // Looking a row up by its symbol must lead to the very object that the iteration visits. Equal
    // contents would not be enough: a stale index entry could point at another slot.
    for (const SymbolRow& row : after.rows) EXPECT_EQ(after.rows.find(row.sym), &row);

    // Refused texts and valid texts without a check share the other branch, since for both the
    // rows and the after-hours list must be as seeded.
    if (c.valid && c.check) {
        c.check(after);
    } else {
        EXPECT_EQ(after.rows, before.rows);
        EXPECT_EQ(after.ah_rows, before.ah_rows);
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, MessageTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             // Test names may hold only letters, digits and underscores, so "vol
                             // -0 is 0" becomes "vol__0_is_0" plus its index. The index keeps
                             // names unique when two labels differ only in punctuation. The cast
                             // is needed because isalnum is undefined for negative char values.
                             std::string name;
                             for (char ch : param.param.label)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name + "_" + std::to_string(param.index);
                         });

TEST(MessageKinds, EachTypeGivesItsKind) {
    EXPECT_TRUE(
        std::holds_alternative<Snapshot>(*parse_ws_message(message("snapshot", {srow("A")}))));
    EXPECT_TRUE(std::holds_alternative<Update>(*parse_ws_message(message("update", {srow("A")}))));
    EXPECT_TRUE(std::holds_alternative<AfterHoursGainers>(
        *parse_ws_message(message("afterhours", {ahrow("A")}))));
    EXPECT_TRUE(std::holds_alternative<Ping>(*parse_ws_message("{\"type\":\"ping\"}")));
    // An update's rows stay in array order, duplicates included, until they are stored.
    auto update =
        std::get<Update>(*parse_ws_message(message("update", {srow("B"), srow("A"), srow("B")})));
    // Neither merging nor sorting may happen while parsing: B, A, B gives three rows with A in the
    // middle.
    ASSERT_EQ(update.symbols.size(), 3u);
    EXPECT_EQ(update.symbols[1].sym, "A");
}

// A snapshot decodes into the rows the one before it replaced: nothing of them may remain.
TEST(MessageSnapshots, RowsOfAReplacedSnapshotLeaveNoTrace) {
    // The 40 old rows have their optional fields filled, so anything that survives in a reused row
    // differs from required_only().
    SharedApp shared(50);
    for (int i = 0; i < 40; ++i) {
        std::string sym = "OLD" + std::to_string(i);
        shared.app.rows.put(row_named(sym, i));
    }
    std::vector<std::string> rows;
    // Taking i modulo 50 repeats NEW0 to NEW9, so 60 rows leave 50 symbols. This covers duplicates
    // while old rows are being reused.
    for (int i = 0; i < 60; ++i) rows.push_back(srow("NEW" + std::to_string(i % 50)));
    // One decoder for every message, as a feed task keeps one.
    MessageDecoder decoder;
    // The lambda hides the function of the same name, so the call inside must be qualified to
    // reach the function instead of the lambda itself.
    const auto apply_ws_message = [&decoder](SharedApp& app, const std::string& text) {
        tickdeck::apply_ws_message(app, decoder, text);
    };
    // Each round changes the row count from 1 to 50 to 45, with a refused snapshot in between.
    // Repeating it lets full rows from one round become the memory that the next one decodes bare
    // rows into.
    for (int round = 0; round < 3; ++round) {
        apply_ws_message(shared, message("snapshot", {srow("FIRST")}));
        ASSERT_EQ(shared.app.rows.size(), 1u);
        apply_ws_message(shared, message("snapshot", rows));
        ASSERT_EQ(shared.app.rows.size(), 50u);
        for (const SymbolRow& row : shared.app.rows) EXPECT_EQ(row, required_only(row.sym));
        // A refused snapshot leaves the rows as they were.
        apply_ws_message(shared, message("snapshot", {srow("A"), srow("B", {{"vol", "0.5"}})}));
        ASSERT_EQ(shared.app.rows.size(), 50u);
        // Back to full rows, for the next round's snapshots to decode into.
        std::vector<std::string> full;
        for (int i = 0; i < 45; ++i) {
            full.push_back(
                srow("F" + std::to_string(i), {{"name", "\"A name long enough for the heap\""},
                                               {"chg", "1"},
                                               {"rvol", "2"},
                                               {"float", "3"},
                                               {"gap", "4"},
                                               {"mcap", "5"},
                                               {"sector", "\"Sector\""}}));
        }
        apply_ws_message(shared, message("snapshot", full));
        ASSERT_EQ(shared.app.rows.size(), 45u);
        // Confirms that the optional fields really were stored. Otherwise the next round would
        // have nothing old to uncover.
        EXPECT_EQ(row_of(shared.app, "F7").sector, "Sector");
    }
}

// The symbols of the rows in store order.
std::vector<std::string> order(const RowStore& rows) {
    std::vector<std::string> out;
    for (const SymbolRow& row : rows) out.push_back(row.sym);
    return out;
}

// A batch stores what applying each message at once would give, at every point it stores: on
// random runs of updates (symbols repeated within and across them), snapshots, after-hours
// lists, pings and refused texts, stored at random points as a reader's waits would.
TEST(UpdateBatchTest, StoresWhatEachMessageAtOnceWouldGive) {
    // The fixed seed makes a given build draw the same sequence on each run, so the run and step
    // in a failure message can be reproduced.
    std::mt19937 random(7);
    const auto pick = [&random](int n) { return int(random() % unsigned(n)); };
    // With just 40 symbols, repeats within a message and between waiting messages are frequent,
    // and those are where a batch could keep the wrong row or order.
    const auto sym = [&] { return "S" + std::to_string(pick(40)); };
    // Names long enough for the heap, short or missing: the batch decodes into rows that held
    // other rows before, whose strings must not show through.
    const char* const names[] = {"\"A company name long enough for the heap\"", "\"Short\"",
                                 "null"};
    const char* const sectors[] = {"\"Tech\"", "\"Consumer Cyclical and more\"", "null"};
    const auto some_row = [&] {
        // chg is null in about one row of three and otherwise an integer from -4 to 4, so a field
        // that was set often has to become unset again.
        return srow(sym(), {{"vol", std::to_string(pick(1000))},
                            {"chg", pick(3) ? std::to_string(pick(9) - 4) : "null"},
                            {"name", names[pick(3)]},
                            {"sector", sectors[pick(3)]}});
    };
    for (int run = 0; run < 20; ++run) {
        // Both states receive the same texts: `each` gets them at once and is the reference,
        // `batched` gets them through the batch.
        SharedApp each(50), batched(50);
        MessageDecoder each_decoder, batch_decoder;
        {
            UpdateBatch batch(batched);
            for (int step = 0; step < 200; ++step) {
                std::string text;
                // Of the 20 kinds, 0 to 13 are updates, 14 to 16 are one each of snapshot,
                // after-hours list and ping, and 17 to 19 are refused. Updates dominate so that
                // several are usually waiting when something else arrives.
                const int kind = pick(20);
                if (kind < 14) {
                    std::vector<std::string> rows;
                    for (int n = 1 + pick(4); n > 0; --n) rows.push_back(some_row());
                    text = message("update", rows);
                } else if (kind == 14) {
                    std::vector<std::string> rows;
                    // May draw 0, so the empty snapshot, which must also clear the effect of
                    // waiting updates, takes part as well.
                    for (int n = pick(6); n > 0; --n) rows.push_back(some_row());
                    text = message("snapshot", rows);
                } else if (kind == 15) {
                    text = message("afterhours", {ahrow(sym())});
                } else if (kind == 16) {
                    text = R"({"type":"ping"})";
                } else {
                    text =
                        message("update", {some_row(), srow(sym(), {{"vol", "0.5"}})});  // refused
                }
                apply_ws_message(each, each_decoder, text);
                batch.add(batch_decoder, text);
                // Storing after about one message in four lets a varying number wait. The states
                // are compared only after a store, because until then `batched` may lag behind.
                if (pick(4) == 0) {
                    batch.store();
                    ASSERT_EQ(batched.app.rows, each.app.rows) << "run " << run << " step " << step;
                    // Order is compared on its own: a batch that merges rows of one symbol must
                    // still place new symbols where immediate updates would have put them.
                    ASSERT_EQ(order(batched.app.rows), order(each.app.rows));
                    ASSERT_EQ(batched.app.ah_rows, each.app.ah_rows);
                }
            }
        }  // the batch stores what still waits as it goes
        EXPECT_EQ(batched.app.rows, each.app.rows);
        EXPECT_EQ(order(batched.app.rows), order(each.app.rows));
    }
}

// Texts of many rows, refused at their last row or stored, leave the batch no more than a
// batch's worth of rows' memory; a refused one stores nothing.
TEST(UpdateBatchTest, KeepsNoMoreThanABatchOfRowsAfterALargeText) {
    std::vector<std::string> rows;
    for (int i = 0; i < 5000; ++i) rows.push_back(srow("S" + std::to_string(i)));
    const std::string valid = message("update", rows);
    // The bad row comes last, so the 5000 good ones before it have to be read before the text can
    // be refused.
    rows.push_back(srow("BAD", {{"vol", "0.5"}}));
    const std::string refused = message("update", rows);
    SharedApp shared(50);
    MessageDecoder decoder;
    UpdateBatch batch(shared);
    batch.add(decoder, refused);
    EXPECT_LE(batch.kept_rows(), UpdateBatch::max_rows);
    // Storing after the refusal shows that none of the good rows were left waiting in the batch.
    batch.store();
    EXPECT_EQ(shared.app.rows.size(), 0u);
    batch.add(decoder, valid);
    EXPECT_LE(batch.kept_rows(), UpdateBatch::max_rows);
    // There is no store() call before this check and the batch is still alive, so add() itself
    // must have stored the rows of so large a text.
    EXPECT_EQ(shared.app.rows.size(), 5000u);
}

// Sends a snapshot of 130000 rows and then one of a single row, to show that parsing still works
// after the large text.
TEST(MessageParser, RecoversAfterALargeText) {
    // A text big enough to make the parser give its buffers back afterwards.
    std::vector<std::string> rows;
    for (int i = 0; i < 130000; ++i) {
        rows.push_back(srow("S" + std::to_string(i),
                            {{"name", "\"A company name long enough to make the text large\""}}));
    }
    const std::string big = message("snapshot", rows);
    // Guards the test's own premise. A row takes about 140 bytes, which makes some 18 million
    // against the 16777216 required here; shorter rows would quietly stop testing the large case.
    ASSERT_GT(big.size(), 16u << 20);
    SharedApp shared(50);
    apply_ws_message(shared, big);
    EXPECT_EQ(shared.app.rows.size(), 130000u);
    apply_ws_message(shared, message("snapshot", {srow("ONE")}));
    EXPECT_EQ(shared.app.rows.size(), 1u);
}

// A decoder keeps little once a large text is done: its parser, its copy of the text and the
// rows kept for the next snapshot go back to a small size.
TEST(MessageDecoderTest, GivesBackWhatALargeTextTook) {
    std::vector<std::string> rows;
    for (int i = 0; i < 40000; ++i) {
        rows.push_back(srow("S" + std::to_string(i),
                            {{"name", "\"A company name long enough to make the text large\""}}));
    }
    const std::string big = message("snapshot", rows);
    // 40000 rows of about 140 bytes make some 5.6 million bytes, above the 4194304 required here.
    // The limits below are fractions of this size, so they mean little for a small text.
    ASSERT_GT(big.size(), 4u << 20);
    SharedApp shared(50);
    MessageDecoder decoder;
    // The decoder has already handled a small snapshot, so the large one meets a decoder in use
    // rather than a new one.
    apply_ws_message(shared, decoder, message("snapshot", {srow("ONE")}));
    apply_ws_message(shared, decoder, big);
    ASSERT_EQ(shared.app.rows.size(), 40000u);
    // The text is done but its rows are now in the state, so the decoder itself should hold under
    // a quarter of the text's size.
    EXPECT_LT(decoder.retained_bytes(), big.size() / 4);
    apply_ws_message(shared, decoder, message("snapshot", {srow("TWO")}));
    ASSERT_EQ(shared.app.rows.size(), 1u);
    // The 40000 rows have just been replaced and may be kept for reuse, which is why this limit is
    // wider than the one above.
    EXPECT_LT(decoder.retained_bytes(), big.size());
    // What it kept still serves: the next snapshot decodes into it, whole and right.
    apply_ws_message(shared, decoder, message("snapshot", {srow("A"), srow("B")}));
    ASSERT_EQ(shared.app.rows.size(), 2u);
    EXPECT_EQ(row_of(shared.app, "B"), required_only("B"));
}

// Decoders are values of their own: a message parses the same through any of them.
TEST(MessageDecoderTest, DecodersAreIndependent) {
    // `first` is moved after it has parsed once, so the move has to carry over a decoder in use.
    // The moved one and `second` must then read the same text into equal rows.
    MessageDecoder first, second;
    const std::string text = message("snapshot", {srow("A"), srow("B")});
    ASSERT_TRUE(first.parse(text).has_value());
    MessageDecoder moved = std::move(first);
    EXPECT_EQ(std::get<Snapshot>(*moved.parse(text)).rows,
              std::get<Snapshot>(*second.parse(text)).rows);
    // A number in place of a row is refused even though this decoder has just accepted a valid
    // text: success does not carry over from one parse to the next.
    EXPECT_FALSE(second.parse(R"({"type":"snapshot","symbols":[0]})").has_value());
}

}  // namespace
}  // namespace tickdeck
