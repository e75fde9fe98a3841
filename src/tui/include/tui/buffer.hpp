// A rectangle of styled cells that widgets draw into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tui/style.hpp"
#include "tui/width.hpp"

namespace tickdeck::tui {

// The text of one cell, held in place: a grapheme (a base character and the marks joined to
// it) of at most `capacity` bytes. The bytes past its size are always zero, so two symbols
// are equal exactly when their bytes are.
class Symbol {
public:
    // A base character and several combining marks; a grapheme with more marks keeps those
    // that fit.
    static constexpr std::size_t capacity = 16;

    constexpr Symbol() = default;
    // The first `capacity` bytes of `text`.
    constexpr explicit Symbol(std::string_view text) { copy_in(text); }
    Symbol& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    // Replaces the symbol with the first `capacity` bytes of `text`.
    void assign(std::string_view text) {
        clear();
        copy_in(text);
    }
    // Replaces the symbol with one byte.
    void assign(char c) {
        clear();
        bytes_[0] = c;
        size_ = 1;
    }
    // Appends `text` when it fits whole; otherwise leaves the symbol as it is and returns false.
    bool append(std::string_view text) {
        if (text.size() > capacity - size_) return false;
        std::memcpy(bytes_ + size_, text.data(), text.size());
        size_ = static_cast<std::uint8_t>(size_ + text.size());
        return true;
    }
    void clear() { *this = Symbol{}; }

    constexpr std::size_t size() const { return size_; }
    constexpr bool empty() const { return size_ == 0; }
    constexpr const char* data() const { return bytes_; }
    constexpr std::string_view view() const { return {bytes_, size_}; }
    constexpr operator std::string_view() const { return view(); }
    constexpr std::string_view substr(std::size_t pos,
                                      std::size_t n = std::string_view::npos) const {
        return view().substr(pos, n);
    }

    friend constexpr bool operator==(const Symbol&, const Symbol&) = default;
    friend constexpr bool operator==(const Symbol& a, std::string_view b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& os, const Symbol& s);

private:
    constexpr void copy_in(std::string_view text) {
        const std::size_t n = text.size() < capacity ? text.size() : capacity;
        for (std::size_t k = 0; k < n; ++k) bytes_[k] = text[k];
        size_ = static_cast<std::uint8_t>(n);
    }

    char bytes_[capacity] = {};
    std::uint8_t size_ = 0;
};

// One screen cell: one grapheme and its resolved style, copied and compared as plain bytes.
// A wide grapheme sits in its first cell; the cell after it is a continuation with an empty
// symbol, which the diff writer skips.
struct Cell {
    Symbol symbol{" "};
    Color fg = Color::reset();
    Color bg = Color::reset();
    std::uint8_t modifiers = Modifier::None;

    // Patches the cell's style: colours the style has replace the cell's, modifiers are added.
    void set_style(const Style& s) {
        if (s.fg) fg = *s.fg;
        if (s.bg) bg = *s.bg;
        modifiers |= s.add_modifier;
    }
    Style style() const { return Style{fg, bg, modifiers}; }
    // The second half of a wide grapheme.
    bool is_continuation() const { return symbol.empty(); }
    // Every byte of a cell is part of its value (no padding, a symbol's unused bytes zero).
    friend bool operator==(const Cell& a, const Cell& b) {
        return std::memcmp(&a, &b, sizeof(Cell)) == 0;
    }
};

static_assert(std::is_trivially_copyable_v<Cell> && std::has_unique_object_representations_v<Cell>,
              "cells are copied, filled and compared as bytes");

// The blank cell, built once: filling from it copies bytes that sit in registers.
inline constexpr Cell blank_cell{};

// A flat vector of cells covering `area` (row by row, width x height). Coordinates are
// absolute: the cell (area.x, area.y) is the first one.
class Buffer {
public:
    Buffer() = default;
    explicit Buffer(Rect area);

    const Rect& area() const { return area_; }
    // The cell at (x, y); throws std::out_of_range outside the area.
    Cell& at(std::uint16_t x, std::uint16_t y);
    const Cell& at(std::uint16_t x, std::uint16_t y) const;
    const std::vector<Cell>& content() const { return cells_; }

    // Blank every cell with the default style.
    void reset();
    // Blank the cells of row y (absolute); a row outside the area is left alone.
    void reset_row(std::uint16_t y);
    // Change the area and blank every cell.
    void resize(Rect area);

    // Bytes that may follow a grapheme (or start a text) without drawing a cell of their own:
    // marks, control characters, invalid bytes. A longer run ends the text there (the spans
    // after it in a line are still written), so that no text makes a write read more than
    // readable_bytes of it.
    static constexpr std::size_t max_idle_bytes = 4096;
    // The most bytes of a text that a write of `cells` cells reads.
    static constexpr std::size_t readable_bytes(std::size_t cells) {
        return (cells + 1) * (max_idle_bytes + 8);
    }
    // The start of `text` that a write of at most `cells` cells can read: writing it draws what
    // writing the whole text draws. Cut at a character boundary.
    static std::string_view readable_part(std::string_view text, std::size_t cells);

    // Write `text` from (x, y), at most `max_width` cells and never past the buffer's right edge.
    // Never wraps. Control characters (C0, DEL, C1) and invalid UTF-8 are dropped; zero-width
    // marks join the grapheme written before them in this call (dropped when there is none);
    // a wide character that does not fit whole is not drawn, and writing stops there; a run of
    // more than max_idle_bytes that draws no cell ends the text. A wide character cut in half by
    // the write leaves a blank in its other half. The style patches each written cell.
    // Returns the column after the last cell written.
    std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                             const Style& style, std::uint16_t max_width = 0xFFFF);
    // The same for a line of spans, one after the other; marks may join across spans.
    std::uint16_t set_line(std::uint16_t x, std::uint16_t y, const Line& line,
                           std::uint16_t max_width = 0xFFFF);
    // Writes `symbol` into every cell of `area` (clipped to the buffer), as set_string would
    // write it into each cell alone. A grapheme one cell wide is measured once: box lines are
    // drawn this way on every frame.
    void fill(Rect area, std::string_view symbol, const Style& style);
    // Patch the style of every cell in `area` (clipped to the buffer). A style that sets
    // nothing touches no cell.
    void set_style(Rect area, const Style& style);

    // The text of row y, one string per row, for tests and debugging (continuation cells add
    // nothing).
    std::string row_text(std::uint16_t y) const;
    // Every row's text, top to bottom (tests print it readably on a mismatch).
    std::vector<std::string> lines() const;

private:
    friend class LineWriter;
    static constexpr std::size_t no_cell = static_cast<std::size_t>(-1);
    // What one write carries from span to span.
    struct WriteState {
        std::size_t last = no_cell;  // the cell written last, which zero-width marks join
        bool full = false;           // something did not fit
        std::size_t idle = 0;        // bytes of the current text read since its last cell drawn
    };
    // Writes `text` from column x up to column `end` (exclusive) on row y, continuing the
    // text whose idle run `state.idle` counts.
    std::uint16_t write_text(std::uint16_t x, std::uint16_t y, std::string_view text,
                             const Style& style, std::uint16_t end, WriteState& state);
    // Puts one grapheme of `width` cells at index i, blanking any wide grapheme it cuts in half.
    void put(std::size_t i, std::uint16_t x, std::string_view symbol, int width,
             const Style& style);
    // The column after the last one a write from x of at most max_width cells may touch.
    std::uint16_t write_end(std::uint16_t x, std::uint16_t max_width) const;

    Rect area_{};
    std::vector<Cell> cells_;
};

// Writes styled texts one after another along one row, as set_line writes the spans of a line:
// from (x, y), at most `max_width` cells (0 draws nothing) and never past the buffer's right
// edge; once something did not fit, nothing more is written. It draws straight into the
// buffer, so a line of texts made for one frame costs no storage.
class LineWriter {
public:
    LineWriter(Buffer& buf, std::uint16_t x, std::uint16_t y, std::uint16_t max_width = 0xFFFF)
        : buf_(&buf), x_(x), y_(y), end_(buf.write_end(x, max_width)) {}

    // Writes `text` with `style` after what was written before.
    LineWriter& put(std::string_view text, const Style& style = {});
    // Writes the spans of `line`, each with its style, one after the other.
    LineWriter& put(const Line& line);
    // Writes the pieces as one text, as if they were joined into one string first (a character
    // split between two pieces is dropped).
    LineWriter& put(std::initializer_list<std::string_view> pieces, const Style& style = {});
    // The column after the last cell written.
    std::uint16_t x() const { return x_; }

private:
    Buffer* buf_;
    std::uint16_t x_, y_, end_;
    Buffer::WriteState state_;
};

}  // namespace tickdeck::tui
