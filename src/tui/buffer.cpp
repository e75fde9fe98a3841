/*
 * Keeps a rectangle of terminal cells in one row-by-row array and draws styled text into it.
 * Single strings and multi-span lines both end in write_text, which decodes the bytes, measures
 * each code point and hands visible ones to put, the step that keeps wide characters whole. A
 * WriteState carried from piece to piece remembers the last cell drawn, the bytes read without
 * drawing and whether the space ran out, so several pieces behave as one text. Coordinates are
 * absolute, so the area's origin is subtracted before indexing.
 */
#include "tui/buffer.hpp"

#include <algorithm>
#include <ostream>
#include <stdexcept>

#include "text/utf8.hpp"

namespace tickdeck::tui {

using tickdeck::decode_utf8;
using tickdeck::Utf8Step;

std::ostream& operator<<(std::ostream& os, const Symbol& s) {
    return os << s.view();
}

Buffer::Buffer(Rect area) : area_(area), cells_(area.area(), blank_cell) {}

Cell& Buffer::at(std::uint16_t x, std::uint16_t y) {
    if (!area_.contains(x, y)) throw std::out_of_range("cell outside the buffer");
    // With an area at (10, 5) and width 20, cell (12, 6) is index 1 * 20 + 2 = 22.
    return cells_[std::size_t(y - area_.y) * area_.width + (x - area_.x)];
}

const Cell& Buffer::at(std::uint16_t x, std::uint16_t y) const {
    if (!area_.contains(x, y)) throw std::out_of_range("cell outside the buffer");
    return cells_[std::size_t(y - area_.y) * area_.width + (x - area_.x)];
}

void Buffer::reset() {
    std::fill(cells_.begin(), cells_.end(), blank_cell);
}

void Buffer::reset_row(std::uint16_t y) {
    if (y < area_.y || y >= area_.bottom()) return;
    const auto row = cells_.begin() + std::ptrdiff_t(std::size_t(y - area_.y) * area_.width);
    std::fill(row, row + area_.width, blank_cell);
}

// Old contents are not carried over: a cell's index depends on the width, so every cell starts
// blank.
void Buffer::resize(Rect area) {
    area_ = area;
    cells_.assign(area.area(), blank_cell);
}

std::uint16_t Buffer::write_end(std::uint16_t x, std::uint16_t max_width) const {
    // The sum is taken in 32 bits, because x + max_width can pass 65535 and would wrap to a small
    // column in 16 bits; the min then brings it back to the right edge.
    return static_cast<std::uint16_t>(
        std::min<std::uint32_t>(std::uint32_t(x) + max_width, area_.right()));
}

std::string_view Buffer::readable_part(std::string_view text, std::size_t cells) {
    const std::size_t limit = readable_bytes(cells);
    if (text.size() <= limit) return text;
    // text[cut] is the first byte left out. While it is a continuation byte the cut would split a
    // character, so it moves back to that character's lead byte.
    std::size_t cut = limit;
    while (cut > 0 && tickdeck::is_utf8_continuation(text[cut])) --cut;
    return text.substr(0, cut);
}

std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                                 const Style& style, std::uint16_t max_width) {
    // A fresh state for each call: a combining mark at the start of this text does not join a cell
    // drawn by an earlier call.
    WriteState state;
    return write_text(x, y, text, style, write_end(x, max_width), state);
}

std::uint16_t Buffer::set_line(std::uint16_t x, std::uint16_t y, const Line& line,
                               std::uint16_t max_width) {
    // One writer serves all the spans, so once a span runs out of room the later ones are not
    // drawn, even if they would fit.
    return LineWriter(*this, x, y, max_width).put(line).x();
}

LineWriter& LineWriter::put(const Line& line) {
    for (const auto& span : line) put(span.text, span.style);
    return *this;
}

LineWriter& LineWriter::put(std::string_view text, const Style& style) {
    return put({text}, style);
}

LineWriter& LineWriter::put(std::initializer_list<std::string_view> pieces, const Style& style) {
    // The idle count restarts with each put but runs on through its pieces; the last cell and the
    // full flag last as long as the writer.
    state_.idle = 0;
    for (const std::string_view piece : pieces) {
        // Once something did not fit, the texts after it are cut off too.
        if (state_.full) break;
        x_ = buf_->write_text(x_, y_, piece, style, end_, state_);
    }
    return *this;
}

// Draws one symbol of `width` cells at index i, which must be the index of column x; the caller
// has checked that it fits. Both neighbours are repaired before the symbol is stored, since
// storing it first would erase the sign that cell i was a second half. Writing "a" over the right
// half of a wide character in columns 3 and 4 leaves a space in column 3.
void Buffer::put(std::size_t i, std::uint16_t x, std::string_view symbol, int width,
                 const Style& style) {
    // A write that lands on the second half of a wide grapheme blanks its first half.
    if (cells_[i].is_continuation() && x > area_.x) cells_[i - 1].symbol.assign(' ');
    // A write that covers the first half of a wide grapheme blanks its second half.
    const std::uint32_t after = std::uint32_t(x) + std::uint32_t(width);
    // Without the edge test, a symbol ending in the last column would look at the first cell of
    // the next row, or past the end of the array.
    if (after < area_.right() && cells_[i + std::size_t(width)].is_continuation())
        cells_[i + std::size_t(width)].symbol.assign(' ');
    cells_[i].symbol.assign(symbol);
    cells_[i].set_style(style);
    // The remaining cells hold no text of their own, so row_text, which joins the cells, gives a
    // wide symbol once.
    for (int k = 1; k < width; ++k) {
        cells_[i + std::size_t(k)].symbol.clear();
        cells_[i + std::size_t(k)].set_style(style);
    }
}

std::uint16_t Buffer::write_text(std::uint16_t x, std::uint16_t y, std::string_view text,
                                 const Style& style, std::uint16_t end, WriteState& state) {
    // A start outside the area counts as full, so a LineWriter skips its remaining pieces as well.
    if (y < area_.y || y >= area_.bottom() || x < area_.x) {
        state.full = true;
        return x;
    }
    const std::size_t row = std::size_t(y - area_.y) * area_.width;
    // Kept by reference in the state, so a mark that opens one piece can still join the last
    // character of the piece before.
    std::size_t& last = state.last;
    // Bytes read since the last cell drawn; a run longer than max_idle_bytes ends this text
    // (what follows it in a line is still written).
    std::size_t& idle = state.idle;
    while (!text.empty()) {
        if (idle > max_idle_bytes) break;
        const auto b = static_cast<unsigned char>(text[0]);
        if (b >= 0x20 && b < 0x7F) {  // printable ASCII: one cell, no table look-up
            if (x >= end) {
                state.full = true;
                break;
            }
            const std::size_t i = row + (x - area_.x);
            put(i, x, text.substr(0, 1), 1, style);
            last = i;
            ++x;
            idle = 0;
            text.remove_prefix(1);
            continue;
        }
        const Utf8Step step = decode_utf8(text);
        if (step.status != Utf8Step::Status::Ok) {
            if (step.status == Utf8Step::Status::Incomplete) {
                // Bytes that the next piece of the same text cannot complete: they draw nothing.
                idle += text.size();
                break;
            }
            idle += step.length;
            text.remove_prefix(step.length);
            continue;
        }
        const std::string_view bytes = text.substr(0, step.length);
        const int width = code_point_width(step.cp);
        if (width <= 0) {
            // A mark joins the grapheme before it while the cell has room; the rest are dropped,
            // so a run of thousands of combining marks cannot grow one cell.
            if (width == 0 && last != no_cell) cells_[last].symbol.append(bytes);
            idle += bytes.size();
            text.remove_prefix(step.length);
            continue;
        }
        // A wide character is never half drawn: with end at 80 it fits at column 78, but at 79 it
        // would reach 81, so the text stops and that column keeps its old content.
        if (std::uint32_t(x) + std::uint32_t(width) > end) {
            state.full = true;
            break;
        }
        text.remove_prefix(step.length);
        const std::size_t i = row + (x - area_.x);
        put(i, x, bytes, width, style);
        last = i;
        idle = 0;
        x = static_cast<std::uint16_t>(x + width);
    }
    return x;
}

// The symbol must not be empty, as the decoder reads its first byte. It is decoded once here, so a
// single one-cell character goes straight to put for each cell; other symbols take the text path
// with a width of one, where a two-cell character draws nothing.
void Buffer::fill(Rect area, std::string_view symbol, const Style& style) {
    const Rect r = area.intersection(area_);
    const Utf8Step step = decode_utf8(symbol);
    const bool one_narrow_cell = step.status == Utf8Step::Status::Ok &&
                                 step.length == symbol.size() && code_point_width(step.cp) == 1;
    for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
        const std::size_t row = std::size_t(y - area_.y) * area_.width;
        for (std::uint16_t x = r.x; x < r.right(); ++x) {
            if (one_narrow_cell) {
                put(row + (x - area_.x), x, symbol, 1, style);
            } else {
                set_string(x, y, symbol, style, 1);
            }
        }
    }
}

void Buffer::set_style(Rect area, const Style& style) {
    if (style == Style{}) return;
    // Clipping to the buffer first keeps the row indexes below in range, whatever area the caller
    // passes.
    const Rect r = area.intersection(area_);
    for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
        const std::size_t row = std::size_t(y - area_.y) * area_.width + (r.x - area_.x);
        for (std::size_t k = 0; k < r.width; ++k) cells_[row + k].set_style(style);
    }
}

std::string Buffer::row_text(std::uint16_t y) const {
    std::string text;
    if (y < area_.y || y >= area_.bottom()) return text;
    const std::size_t row = std::size_t(y - area_.y) * area_.width;
    for (std::size_t k = 0; k < area_.width; ++k) text += cells_[row + k].symbol.view();
    return text;
}

std::vector<std::string> Buffer::lines() const {
    std::vector<std::string> out;
    out.reserve(area_.height);
    for (std::uint16_t y = area_.y; y < area_.bottom(); ++y) out.push_back(row_text(y));
    return out;
}

}  // namespace tickdeck::tui
