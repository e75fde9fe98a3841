// Decoding the row objects of a feed message from the parsed JSON. Private to src/data: it
// brings in the JSON reader's header, which stays out of the public ones.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "data/rows.hpp"

namespace tickdeck {

// Deepest nesting of arrays and objects a message may have; the message object is level 1.
inline constexpr std::size_t max_depth = 128;
// Where the fixed structure puts values: a message's own values, and a row's (the message,
// its "symbols" array and the row object are levels 1 to 3).
inline constexpr std::size_t message_value_level = 2;
inline constexpr std::size_t row_value_level = 4;

// Whether `value`, standing at nesting level `level`, holds no container deeper than max_depth.
bool within_depth(simdjson::dom::element value, std::size_t level);

// Keys of one row that are not fields, kept by the caller between rows to spare allocations.
using KeyScratch = std::vector<std::string_view>;

// Decodes one row object into `row`, which may hold an earlier row: every field is written,
// the optional ones missing or null are cleared, and strings reuse their buffers. False when
// `item` is not an object, a required field is missing, a value is of the wrong kind or out of
// its field's range, a key is given twice, or a value of another key nests too deep; `row` is
// then in no particular state.
bool decode_row(simdjson::dom::element item, SymbolRow& row, KeyScratch& scratch);
bool decode_row(simdjson::dom::element item, AhRow& row, KeyScratch& scratch);

}  // namespace tickdeck
