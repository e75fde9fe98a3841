// The diffing terminal: widgets fill a back buffer, the difference to the front buffer is
// written in one write, and the buffers are swapped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tui/buffer.hpp"

namespace tickdeck::tui {

struct Size {
    std::uint16_t columns = 0, rows = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// Where the terminal's bytes go. The real backend writes to standard output; the test
// backend keeps the bytes.
class Backend {
public:
    virtual ~Backend() = default;
    // Writes all bytes or throws std::system_error.
    virtual void write(std::string_view bytes) = 0;
    // The terminal's size, or nothing when it cannot be read.
    virtual std::optional<Size> size() = 0;
};

// Writes to standard output with write(2), retrying after interruptions and partial writes;
// the size comes from TIOCGWINSZ (a size of 0x0 counts as unreadable).
std::unique_ptr<Backend> make_stdout_backend();

// Keeps every byte written, with a size set by the test.
class TestBackend : public Backend {
public:
    explicit TestBackend(Size size) : size_(size) {}
    void write(std::string_view bytes) override { written_.append(bytes); }
    std::optional<Size> size() override { return size_; }
    void set_size(Size s) { size_ = s; }
    // The bytes written since the last take.
    std::string take() { return std::exchange(written_, {}); }
    // The bytes written since the last take or clear, kept in place.
    std::string_view written() const { return written_; }
    // Forgets the bytes written, keeping the storage for the next ones.
    void clear() { written_.clear(); }

private:
    Size size_;
    std::string written_;
};

// Two buffers and a backend. `draw` sizes the back buffer to the terminal (a size that
// cannot be read keeps the last one; the first frame and a new size clear the screen and
// redraw all), lets `fill` draw into it, writes the difference with the cursor hidden in one
// backend write, and swaps. Releasing the terminal shows the cursor again if it hid it; a
// failure there is reported on standard error, never thrown.
class Terminal {
public:
    // Reads the size once; writes nothing until the first draw.
    explicit Terminal(std::unique_ptr<Backend> backend);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Draws one frame. Throws what the backend throws; the next frame then redraws all.
    void draw(const std::function<void(Buffer&)>& fill);
    // Shows the cursor if this terminal hid it. Throws what the backend throws.
    void show_cursor();
    // Records that the cursor was shown by other means (the terminal restore), so that
    // releasing the terminal writes nothing.
    void cursor_shown_elsewhere() { cursor_hidden_ = false; }
    // The size last read: for the last frame, by read_size, or at construction.
    Size size() const { return size_; }
    // Reads the size from the backend now and returns it; a failed read keeps the last size.
    Size read_size();
    // The size the last read found; nothing when that read failed (size() then keeps the one
    // before).
    std::optional<Size> last_read_size() const {
        return size_read_ ? std::optional(size_) : std::nullopt;
    }
    Backend& backend() { return *backend_; }

private:
    std::unique_ptr<Backend> backend_;
    Buffer buffers_[2];
    int current_ = 0;  // the front buffer: what the screen shows
    Size size_{};
    bool size_read_ = false;
    bool cursor_hidden_ = false;
    bool first_frame_ = true;  // the screen's content is unknown: clear it and draw all
    bool back_blank_ = false;  // the back buffer was blanked by the last diff
    std::string out_;          // reused between frames
};

// Escape sequences the terminal sends.
namespace escape {
inline constexpr std::string_view hide_cursor = "\x1b[?25l";
inline constexpr std::string_view show_cursor = "\x1b[?25h";
inline constexpr std::string_view clear_screen = "\x1b[2J";
inline constexpr std::string_view reset_style = "\x1b[0m";
}  // namespace escape

// The bytes that turn a screen showing `prev` into one showing `next`, starting and ending
// with the default style: cursor moves only where the next changed cell does not follow the
// last one written, SGR only where the style changes, continuation cells skipped, and a
// reset at the end when the style is not the default. A `prev` of another area counts as
// blank. Symbols holding control characters are written as a blank. Appends to `out`.
void write_diff(const Buffer& prev, const Buffer& next, std::string& out);

}  // namespace tickdeck::tui
