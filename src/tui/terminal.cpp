#include "tui/terminal.hpp"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "text/utf8.hpp"
#include "tui/tty.hpp"

namespace tickdeck::tui {

using tickdeck::decode_utf8;
using tickdeck::Utf8Step;

namespace {

constexpr std::uint8_t known_modifiers = Modifier::Bold | Modifier::Underlined;

// What the terminal's drawing state is between two cells of one frame.
struct Pen {
    Color fg = Color::reset();
    Color bg = Color::reset();
    std::uint8_t modifiers = Modifier::None;
    bool is_default() const {
        return fg == Color::reset() && bg == Color::reset() && modifiers == Modifier::None;
    }
};

void append_number(std::string& out, unsigned value) {
    char digits[8];
    const auto res = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, res.ptr);
}

void move_to(std::string& out, std::uint16_t x, std::uint16_t y) {
    out += "\x1b[";
    append_number(out, unsigned(y) + 1);
    out += ';';
    append_number(out, unsigned(x) + 1);
    out += 'H';
}

void set_color(std::string& out, bool foreground, Color c) {
    switch (c.kind) {
        case Color::Kind::Reset:
            out += foreground ? "\x1b[39m" : "\x1b[49m";
            return;
        case Color::Kind::Indexed:
            out += foreground ? "\x1b[38;5;" : "\x1b[48;5;";
            append_number(out, c.index);
            break;
        case Color::Kind::Rgb:
            out += foreground ? "\x1b[38;2;" : "\x1b[48;2;";
            append_number(out, c.r);
            out += ';';
            append_number(out, c.g);
            out += ';';
            append_number(out, c.b);
            break;
    }
    out += 'm';
}

void change_style(std::string& out, Pen& pen, const Cell& cell) {
    const std::uint8_t wanted = cell.modifiers & known_modifiers;
    // SGR has no portable "bold off" that leaves the rest alone: start again from the default.
    if ((pen.modifiers & ~wanted) != 0) {
        out += escape::reset_style;
        pen = Pen{};
    }
    const std::uint8_t added = wanted & ~pen.modifiers;
    if (added & Modifier::Bold) out += "\x1b[1m";
    if (added & Modifier::Underlined) out += "\x1b[4m";
    pen.modifiers = wanted;
    if (pen.fg != cell.fg) {
        set_color(out, true, cell.fg);
        pen.fg = cell.fg;
    }
    if (pen.bg != cell.bg) {
        set_color(out, false, cell.bg);
        pen.bg = cell.bg;
    }
}

// True when no byte of the symbol can act on the terminal. The buffer only stores such
// symbols; this guards against cells filled by hand.
bool is_safe_symbol(std::string_view s) {
    if (s.size() == 1) return static_cast<unsigned char>(s[0]) >= 0x20 && s[0] != 0x7F;
    while (!s.empty()) {
        const Utf8Step step = decode_utf8(s);
        if (step.status != Utf8Step::Status::Ok || code_point_width(step.cp) < 0) return false;
        s.remove_prefix(step.length);
    }
    return true;
}

// write_diff, and when `spent` is given (the previous buffer itself, which the caller has no
// more use for), each of its rows is blanked right after it was compared, while it is still
// in the cache: the buffer is then ready for the next frame without a pass of its own.
void diff(const Buffer& prev, const Buffer& next, std::string& out, Buffer* spent) {
    const Rect area = next.area();
    const bool same_area = prev.area() == area;
    const Cell* const cells = next.content().data();
    const Cell* const old_cells = prev.content().data();
    Pen pen;
    bool cursor_known = false;
    std::uint16_t cx = 0, cy = 0;
    for (std::uint16_t row = 0; row < area.height; ++row) {
        const std::size_t base = std::size_t(row) * area.width;
        const auto y = static_cast<std::uint16_t>(area.y + row);
        // Most rows of a frame are as they were: one compare of the row's bytes skips them.
        if (same_area &&
            std::memcmp(cells + base, old_cells + base, area.width * sizeof(Cell)) == 0) {
            if (spent) spent->reset_row(y);
            continue;
        }
        for (std::uint16_t col = 0; col < area.width; ++col) {
            const Cell& cell = cells[base + col];
            if (cell.is_continuation()) continue;  // drawn with the wide grapheme before it
            const Cell& old = same_area ? old_cells[base + col] : blank_cell;
            if (cell == old) continue;
            const auto x = static_cast<std::uint16_t>(area.x + col);
            if (!cursor_known || cx != x || cy != y) move_to(out, x, y);
            change_style(out, pen, cell);
            const bool wide = col + 1 < area.width && cells[base + col + 1].is_continuation();
            if (is_safe_symbol(cell.symbol)) {
                out += cell.symbol.view();
                cursor_known = true;
            } else {
                out += ' ';
                cursor_known = !wide;  // a blank in place of a wide grapheme moves one cell only
            }
            cx = static_cast<std::uint16_t>(x + (wide ? 2 : 1));
            cy = y;
        }
        if (spent) spent->reset_row(y);
    }
    if (spent && !same_area) spent->reset();
    if (!pen.is_default()) out += escape::reset_style;
}

}  // namespace

void write_diff(const Buffer& prev, const Buffer& next, std::string& out) {
    diff(prev, next, out, nullptr);
}

Terminal::Terminal(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {
    read_size();
}

Terminal::~Terminal() {
    if (!cursor_hidden_) return;
    try {
        backend_->write(escape::show_cursor);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed to show the cursor: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Failed to show the cursor: unknown error\n");
    }
}

Size Terminal::read_size() {
    const std::optional<Size> s = backend_->size();
    size_read_ = s.has_value();
    if (s) size_ = *s;
    return size_;
}

void Terminal::draw(const std::function<void(Buffer&)>& fill) {
    read_size();
    Buffer& front = buffers_[current_];
    Buffer& back = buffers_[1 - current_];
    const Rect area{0, 0, size_.columns, size_.rows};
    const bool repaint = first_frame_ || front.area() != area;
    if (repaint) {
        front.resize(area);
        back.resize(area);
        first_frame_ = true;  // until this frame is out, `front` is not what the screen shows
    } else if (!back_blank_) {
        back.reset();
    }
    back_blank_ = false;
    fill(back);

    out_.clear();
    if (!cursor_hidden_) out_ += escape::hide_cursor;
    if (repaint) {
        // The cleared screen is blank in the default style, which is what `front` now holds.
        out_ += escape::reset_style;
        out_ += escape::clear_screen;
    }
    // The diff blanks `front` as it goes, for the next frame to draw into: from here until
    // the frame is out, only `back` tells what the screen shows.
    first_frame_ = true;
    diff(front, back, out_, &front);
    if (!out_.empty()) {
        cursor_hidden_ = true;  // set first: a write that fails part-way may have hidden it
        backend_->write(out_);  // on a failure the next frame starts afresh
    }
    first_frame_ = false;
    back_blank_ = true;
    current_ = 1 - current_;
}

void Terminal::show_cursor() {
    if (!cursor_hidden_) return;
    backend_->write(escape::show_cursor);
    cursor_hidden_ = false;
}

namespace {

class StdoutBackend final : public Backend {
public:
    void write(std::string_view bytes) override { write_stdout(bytes); }
    std::optional<Size> size() override { return terminal_size(); }
};

}  // namespace

std::unique_ptr<Backend> make_stdout_backend() {
    return std::make_unique<StdoutBackend>();
}

}  // namespace tickdeck::tui
