// The diffing terminal: widgets fill a back buffer, the difference to the front buffer is
// written in one write, and the buffers are swapped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tui/buffer.hpp"

namespace tui {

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

// Writes to standard output; the size comes from TIOCGWINSZ.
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
private:
    Size size_;
    std::string written_;
};

// Two buffers and a backend. `draw` sizes the back buffer to the terminal (a size that
// cannot be read keeps the last one; a new size clears the screen and redraws all),
// lets `fill` draw into it, writes the difference with the cursor hidden, and swaps.
// Releasing the terminal shows the cursor again if it hid it.
class Terminal {
public:
    explicit Terminal(std::unique_ptr<Backend> backend);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void draw(const std::function<void(Buffer&)>& fill);
    void show_cursor();
    Backend& backend() { return *backend_; }

private:
    std::unique_ptr<Backend> backend_;
    Buffer buffers_[2];
    int current_ = 0;
    bool cursor_hidden_ = false;
    bool first_frame_ = true;
    std::string out_;  // reused between frames
};

// The bytes that turn a screen showing `prev` into one showing `next` (same area): cursor
// moves only where the next changed cell does not follow the last one written, SGR only
// where the style changes. Appends to `out`.
void write_diff(const Buffer& prev, const Buffer& next, std::string& out);

}  // namespace tui
