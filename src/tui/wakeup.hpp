// What ends an input wait before its time: an eventfd the input reader polls beside the input.
#pragma once

namespace tickdeck::tui {

class Wakeup {
public:
    // Throws std::system_error when no eventfd can be made.
    Wakeup();
    // Stops waking on resizes first, if this one did.
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // Ends the wait under way, or the next one if none is. From any thread, and from a signal
    // handler: only write(2). Wakes given before a wait ends it are one wake.
    void wake() const noexcept;
    // Readies the next wait after this one was woken.
    void take() const noexcept;
    int fd() const noexcept { return fd_; }

    // From now on a change of the terminal's size (SIGWINCH) wakes this one, for as long as it
    // lives. The signal is unblocked on the calling thread, which should be the one that waits:
    // the program's other threads block it (prepare_worker_thread), so it interrupts the wait.
    void wake_on_resize();

private:
    int fd_;
};

}  // namespace tickdeck::tui
