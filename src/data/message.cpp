#include "data/message.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include <simdjson.h>

#include "json_numbers.hpp"
#include "quick_refusal.hpp"
#include "row_json.hpp"

namespace tickdeck {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// The reader refuses containers nested deeper than this, counting an empty one a level less
// than a full one; within_depth() draws the exact line for the empty ones it lets through.
constexpr std::size_t reader_max_depth = max_depth + 1;
constexpr std::size_t initial_capacity = 64u << 10;
// A reader that grew past this for one large text gives its memory back afterwards: the parser
// may have filled up to about fifteen bytes per byte of text it was sized for.
constexpr std::size_t retained_capacity = 2u << 20;
// Texts from this size on are looked at before the document is built (below it, the worst a
// document can take is a passing 60 MB), and after them the freed memory is handed back to the
// system. A whole market's snapshot stays below it.
constexpr std::size_t large_text = 4u << 20;
// The most rows of a replaced snapshot kept for the next one to decode into (a whole market's
// worth; each is a few hundred bytes).
constexpr std::size_t max_spare_rows = 16'384;

// Whether the reader refused the text for a number it does not take: NUMBER_ERROR, or the
// BIGINT_ERROR that newer readers (Debian 13's 3.12) give for an integer beyond 64 bits instead.
// A template, so that the name is looked for only in the reader's own error codes.
template <typename Error>
bool number_refused(Error error) {
    if constexpr (requires { Error::BIGINT_ERROR; }) {
        if (error == Error::BIGINT_ERROR) return true;
    }
    return error == Error::NUMBER_ERROR;
}

// Reused from message to message: the parser with the depth limit set, and a copy of the text
// followed by the spare bytes the parser reads past its end.
class Reader {
public:
    // The root of `text`, or nothing when it is not JSON within the reader's limits. The
    // element lives until the next call.
    std::optional<element> parse(std::string_view text) {
        if (!parser_) {
            parser_.emplace();
            if (parser_->allocate(initial_capacity, reader_max_depth) != simdjson::SUCCESS) {
                parser_.reset();
                return std::nullopt;
            }
        }
        element root;
        auto error = parse_padded(text).get(root);
        if (number_refused(error)) {
            // The reader takes no integer literal beyond 64 bits, which is still a valid real.
            if (std::optional<std::string> widened = widen_big_integers(text))
                error = parse_padded(*widened).get(root);
        }
        if (error) return std::nullopt;
        return root;
    }

    // Gives back the memory that one large text made the reader take.
    void trim() {
        if (parser_ && parser_->capacity() > retained_capacity) parser_.reset();
        if (padded_.capacity() > retained_capacity) std::string().swap(padded_);
    }

    std::size_t retained_bytes() const {
        return (parser_ ? parser_->capacity() : 0) + padded_.capacity();
    }

private:
    simdjson::simdjson_result<element> parse_padded(std::string_view text) {
        padded_.reserve(text.size() + simdjson::SIMDJSON_PADDING);
        padded_.assign(text);
        return parser_->parse(padded_.data(), padded_.size(), false);
    }

    std::optional<simdjson::dom::parser> parser_;
    std::string padded_;
};

// Decodes the rows of a snapshot by symbol into `out`, an empty store whose kept rows are filled
// in place (their strings' memory reused); a later row of a symbol replaces an earlier one. The
// store is sized by the array once the first row has decoded: an array of non-rows is refused
// before it sizes anything.
bool decode_snapshot(array items, RowStore& out, KeyScratch& scratch) {
    for (element item : items) {
        if (out.size() == 1) out.reserve(items.size());
        if (!decode_row(item, out.staged(), scratch)) return false;
        out.put_staged();
    }
    return true;
}

// Decodes the rows of an update or an after-hours list, in array order. The list grows as rows
// decode rather than being sized by the array: a short text of many small non-rows must not
// make it reserve room for as many rows.
template <class Row>
bool decode_list(array items, std::vector<Row>& out, KeyScratch& scratch) {
    for (element item : items) {
        if (!decode_row(item, out.emplace_back(), scratch)) return false;
    }
    return true;
}

// The same into kept rows, after those already there; refused, it drops the rows it decoded.
bool decode_list(array items, KeptRows& out, KeyScratch& scratch) {
    const std::size_t before = out.size();
    for (element item : items) {
        if (!decode_row(item, out.next(), scratch)) {
            out.drop_from(before);
            return false;
        }
    }
    return true;
}

enum class Kind { Snapshot, Update, AfterHours, Ping };

std::optional<Kind> kind_of(std::string_view type) {
    if (type == "snapshot") return Kind::Snapshot;
    if (type == "update") return Kind::Update;
    if (type == "afterhours") return Kind::AfterHours;
    if (type == "ping") return Kind::Ping;
    return std::nullopt;
}

// An update's rows go into `update_rows` when it is given, and the Update is then empty.
std::optional<WsMessage> decode_message(element root, RowStore& spare_rows, KeptRows* update_rows,
                                        KeyScratch& scratch) {
    object message;
    if (root.get_object().get(message)) return std::nullopt;

    int type_count = 0, symbols_count = 0;
    element type_value, symbols_value;
    for (auto [key, value] : message) {
        if (key == "type") {
            ++type_count;
            type_value = value;
        } else if (key == "symbols") {
            ++symbols_count;
            symbols_value = value;
        }
    }
    std::string_view type;
    if (type_count != 1 || type_value.get_string().get(type)) return std::nullopt;
    const std::optional<Kind> kind = kind_of(type);
    if (!kind) return std::nullopt;

    // Every other key is ignored, but still held to the depth limit; in a ping, so is "symbols".
    const bool has_rows = *kind != Kind::Ping;
    for (auto [key, value] : message) {
        if (key == "type" || (has_rows && key == "symbols")) continue;
        if (!within_depth(value, message_value_level)) return std::nullopt;
    }
    if (!has_rows) return Ping{};

    array items;
    if (symbols_count != 1 || symbols_value.get_array().get(items)) return std::nullopt;
    switch (*kind) {
        case Kind::Snapshot: {
            // The snapshot decodes into the rows the last one replaced; refused, it leaves them
            // spare.
            Snapshot m{std::move(spare_rows)};
            m.rows.clear();
            if (decode_snapshot(items, m.rows, scratch)) return m;
            spare_rows = std::move(m.rows);
            break;
        }
        case Kind::Update:
            if (update_rows != nullptr) {
                if (decode_list(items, *update_rows, scratch)) return Update{};
            } else if (Update m; decode_list(items, m.symbols, scratch)) {
                return m;
            }
            break;
        case Kind::AfterHours:
            if (AfterHoursGainers m; decode_list(items, m.symbols, scratch)) return m;
            break;
        case Kind::Ping:
            break;
    }
    return std::nullopt;
}

}  // namespace

struct MessageDecoder::State {
    Reader reader;
    KeyScratch scratch;
    // The rows that the last applied snapshot replaced, kept until the next snapshot decodes into
    // them and their strings: allocating and freeing the strings of every row would otherwise
    // take about a third of a large snapshot's time.
    RowStore spare_rows;

    // Set when the last message freed many rows, whose memory then goes back to the system.
    bool freed_rows = false;

    // Keeps up to max_spare_rows of the rows a snapshot replaced; the rest are freed here.
    void keep_spare(RowStore&& replaced) {
        freed_rows = replaced.kept_rows() > max_spare_rows;
        spare_rows = std::move(replaced);
        spare_rows.clear();
        spare_rows.trim(max_spare_rows);
    }

    // After a large text: the reader's memory back to its steady size, and the freed pages of
    // the heap back to the system (freed blocks inside the heap are otherwise kept).
    void done(std::size_t text_size) {
        reader.trim();
        if (scratch.capacity() > 256) KeyScratch().swap(scratch);
        if (text_size >= large_text || freed_rows) malloc_trim(0);
        freed_rows = false;
    }
};

MessageDecoder::MessageDecoder() : state_(std::make_unique<State>()) {}
MessageDecoder::~MessageDecoder() = default;
MessageDecoder::MessageDecoder(MessageDecoder&&) noexcept = default;
MessageDecoder& MessageDecoder::operator=(MessageDecoder&&) noexcept = default;

SymbolRow& KeptRows::next() {
    if (count_ == kept_.size()) kept_.emplace_back();
    return kept_[count_++];
}

void KeptRows::trim(std::size_t rows) {
    const std::size_t keep = std::max(count_, rows);
    if (kept_.size() > keep)
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(keep), kept_.end());
    if (kept_.capacity() > 2 * keep) kept_.shrink_to_fit();
}

std::optional<WsMessage> MessageDecoder::parse(std::string_view text) {
    return parse(text, nullptr);
}

std::optional<WsMessage> MessageDecoder::parse(std::string_view text, KeptRows* update_rows) {
    State& s = *state_;
    std::optional<WsMessage> message;
    const std::size_t rows_before = update_rows != nullptr ? update_rows->size() : 0;
    try {
        if (text.size() < large_text || !surely_refused(text)) {
            if (std::optional<element> root = s.reader.parse(text))
                message = decode_message(*root, s.spare_rows, update_rows, s.scratch);
        }
    } catch (const std::bad_alloc&) {
        // A text too large for the memory at hand is dropped like any other that cannot be used,
        // the rows it had decoded with it.
        message.reset();
        if (update_rows != nullptr) update_rows->drop_from(rows_before);
    }
    s.reader.trim();
    return message;
}

std::size_t MessageDecoder::retained_bytes() const {
    const State& s = *state_;
    return s.reader.retained_bytes() + s.scratch.capacity() * sizeof(std::string_view) +
           s.spare_rows.footprint();
}

std::optional<WsMessage> parse_ws_message(std::string_view text) {
    MessageDecoder decoder;
    return decoder.parse(text);
}

void apply_ws_message(SharedApp& shared, MessageDecoder& decoder, std::string_view text) {
    {
        std::optional<WsMessage> message = decoder.parse(text);
        decoder.apply(shared, message);
    }
    decoder.state_->done(text.size());
}

UpdateBatch::~UpdateBatch() {
    try {
        store();
    } catch (...) {
    }
}

void UpdateBatch::add(MessageDecoder& decoder, std::string_view text) {
    {
        std::optional<WsMessage> message = decoder.parse(text, &rows_);
        if (message && std::holds_alternative<Update>(*message)) {
            // Its rows joined the batch as they decoded.
            if (rows_.size() >= max_rows) store();
        } else if (message) {
            store();
            decoder.apply(shared_, message);
        }
    }
    // Whether a text of many rows was stored or refused, no more than a batch's worth of their
    // memory stays.
    rows_.trim(max_rows);
    decoder.state_->done(text.size());
}

void UpdateBatch::store() {
    if (rows_.size() == 0) return;
    // However the store ends, the rows are gone: a failure must not leave them to be stored
    // again. Their memory stays for the next rows (add() keeps it to a batch's worth).
    struct Drop {
        KeptRows& rows;
        ~Drop() { rows.drop_from(0); }
    } drop{rows_};
    // Without the lock: the rows change only in the feed task, which this is, so this read
    // races with nothing but the loop's reads.
    shared_.app.rows.prefetch_places(rows_.rows());
    // Copied, not moved: the store's strings and the batch's keep their own memory.
    change_app(shared_, [&](App& app) {
        for (const SymbolRow& row : rows_.rows()) app.rows.put(row);
    });
}

void MessageDecoder::apply(SharedApp& shared, std::optional<WsMessage>& message) {
    if (auto* snapshot = message ? std::get_if<Snapshot>(&*message) : nullptr) {
        // The lock covers the swap alone: the new rows were decoded before, and the old ones
        // are kept for the next snapshot to decode into.
        change_app(shared, [&](App& app) { std::swap(app.rows, snapshot->rows); });
        state_->keep_spare(std::move(snapshot->rows));
    } else if (auto* update = message ? std::get_if<Update>(&*message) : nullptr) {
        change_app(shared, [&](App& app) {
            for (const SymbolRow& row : update->symbols) app.rows.put(row);
        });
    } else if (auto* after_hours = message ? std::get_if<AfterHoursGainers>(&*message) : nullptr) {
        // The old list is freed after the lock, with the message.
        change_app(shared, [&](App& app) { app.ah_rows.swap(after_hours->symbols); });
    }
    message.reset();
}

void apply_ws_message(SharedApp& shared, std::string_view text) {
    MessageDecoder decoder;
    apply_ws_message(shared, decoder, text);
}

}  // namespace tickdeck
