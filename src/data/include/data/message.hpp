// Feed messages: parse one text completely, then apply it under the lock.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "data/app.hpp"
#include "data/rows.hpp"

namespace tickdeck {

// "type" "snapshot": the rows that replace the whole of App::rows, stored by symbol in array
// order (of two rows of one symbol, the later is kept).
struct Snapshot {
    RowStore rows;
};
// "type" "update": rows that replace or add the rows of their symbols.
struct Update {
    std::vector<SymbolRow> symbols;
};
// "type" "afterhours": the rows that replace App::ah_rows, in received order.
struct AfterHoursGainers {
    std::vector<AhRow> symbols;
};
// "type" "ping": changes nothing.
struct Ping {};

// One feed message, tagged by its "type".
using WsMessage = std::variant<Snapshot, Update, AfterHoursGainers, Ping>;

// Rows decoded into the rows of earlier messages, so that the memory of their strings serves
// again: a steady feed of updates then allocates nothing. Past size(), rows are kept for their
// memory only.
class KeptRows {
public:
    std::span<const SymbolRow> rows() const { return {kept_.data(), count_}; }
    std::size_t size() const { return count_; }
    // A row to fill after the others. It holds whatever it last held: every field must be set.
    SymbolRow& next();
    // Drops the rows from `count` on; their memory is kept.
    void drop_from(std::size_t count) { count_ = count < count_ ? count : count_; }
    // Frees the memory of kept rows beyond the first `rows` (live rows are never freed).
    void trim(std::size_t rows);
    // Rows whose memory is kept, live rows included.
    std::size_t kept() const { return kept_.size(); }

private:
    std::vector<SymbolRow> kept_;
    std::size_t count_ = 0;
};

// Decodes the message texts of one feed task, one at a time, reusing its parser, buffers and
// the rows of the snapshot before from text to text. Once a large text is done it gives back
// what it took beyond a small steady-state size; a large text whose rows cannot all be rows is
// refused before its document is built. Owned by one task, never shared between threads.
class MessageDecoder {
public:
    MessageDecoder();
    ~MessageDecoder();
    MessageDecoder(MessageDecoder&&) noexcept;
    MessageDecoder& operator=(MessageDecoder&&) noexcept;

    // Parses one message text, decoding every row; nothing when any rule is broken: the text is
    // one JSON object (whitespace around it only, at most 128 levels deep); "type" is given once,
    // a string equal byte for byte to "snapshot", "update", "afterhours" or "ping"; apart from a
    // ping, "symbols" is given once and is an array of row objects; a row has its required
    // fields, optional ones missing or null, numbers in their field's range and no key given
    // twice. Other keys are ignored.
    std::optional<WsMessage> parse(std::string_view text);

    // The memory the decoder holds now, in bytes of its parser, text copy and spare rows (an
    // estimate, for tests and measurements).
    std::size_t retained_bytes() const;

private:
    friend void apply_ws_message(SharedApp& shared, MessageDecoder& decoder, std::string_view text);
    friend class UpdateBatch;
    // As parse(), except that a valid update's rows are decoded after those of `update_rows`
    // and the Update given back is empty; a refused text leaves `update_rows` as it was.
    std::optional<WsMessage> parse(std::string_view text, KeptRows* update_rows);
    // Applies a message that parse() gave, under the lock, and frees it.
    void apply(SharedApp& shared, std::optional<WsMessage>& message);
    struct State;
    std::unique_ptr<State> state_;
};

// MessageDecoder::parse with a decoder of its own.
std::optional<WsMessage> parse_ws_message(std::string_view text);

// Parses `text` as one feed message without the lock, then locks once and applies it.
// A text that is not a valid message is dropped: the state is not locked and not changed.
// Snapshot replaces `rows` (a later row of the same symbol wins), Update replaces or adds whole
// rows, AfterHoursGainers replaces `ah_rows`, Ping does nothing; no other field is touched.
void apply_ws_message(SharedApp& shared, MessageDecoder& decoder, std::string_view text);
// The same with a decoder of its own, for one message.
void apply_ws_message(SharedApp& shared, std::string_view text);

// A feed task's messages, applied in order, where the rows of updates wait to be stored
// together. A read brings many messages at once; stored one message at a time, each row's
// cache misses come one after another, and each message takes and releases the lock. The task
// adds every message, and stores the batch whenever its reader is about to wait on the network
// and when it ends, so no row waits longer than the read that brought it.
class UpdateBatch {
public:
    // The most rows that wait: as many or more are stored at once.
    static constexpr std::size_t max_rows = 1024;

    explicit UpdateBatch(SharedApp& shared) : shared_(shared) {}
    // Stores what still waits; a failure (only an allocation can fail) loses those rows alone.
    ~UpdateBatch();
    UpdateBatch(const UpdateBatch&) = delete;
    UpdateBatch& operator=(const UpdateBatch&) = delete;

    // As apply_ws_message, except that a valid update's rows join the batch. Any other valid
    // message stores the batch first, then is applied. An invalid text is dropped.
    void add(MessageDecoder& decoder, std::string_view text);
    // Stores the rows that wait, in order, under one lock hold, having asked for what they will
    // touch first; nothing when none wait.
    void store();
    // Rows whose memory the batch keeps, waiting rows included (for tests and measurements).
    std::size_t kept_rows() const { return rows_.kept(); }

private:
    SharedApp& shared_;
    // Decoded in place, the rows of one store reused by the next.
    KeptRows rows_;
};

}  // namespace tickdeck
