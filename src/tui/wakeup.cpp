/*
 * Wakes a poll by adding to an eventfd counter, which stays readable until it is read back to
 * zero. One process-wide atomic holds the descriptor that SIGWINCH writes to, so a single object
 * at a time hears of resizes and the latest to ask takes over.
 */
#include "wakeup.hpp"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <system_error>

namespace tickdeck::tui {
namespace {

// The eventfd that a resize wakes; -1 while no one is told of resizes.
std::atomic<int> g_resize_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the resize handler reads it");

void wake_fd(int fd) noexcept {
    const std::uint64_t one = 1;
    // Fails only with EAGAIN, when the counter is full: the wait is woken already.
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

// The interrupted code may be about to read errno, so the handler puts it back.
void on_resize(int) {
    const int saved = errno;
    if (const int fd = g_resize_fd.load(); fd >= 0) wake_fd(fd);
    errno = saved;
}

}  // namespace

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "Failed to create an eventfd");
}

Wakeup::~Wakeup() {
    int mine = fd_;
    // Clears the slot only if it still holds this descriptor, and before the close, so a later
    // signal does not write to a closed or reused number.
    g_resize_fd.compare_exchange_strong(mine, -1);
    ::close(fd_);
}

void Wakeup::wake() const noexcept {
    wake_fd(fd_);
}

// One read resets the counter however many wakes were added. With none pending, the non-blocking
// read returns at once.
void Wakeup::take() const noexcept {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
}

void Wakeup::wake_on_resize() {
    g_resize_fd.store(fd_);
    struct sigaction sa = {};
    sa.sa_handler = &on_resize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_ONSTACK;
    if (sigaction(SIGWINCH, &sa, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "Failed to install a signal handler");
    }
    sigset_t winch;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    if (const int err = pthread_sigmask(SIG_UNBLOCK, &winch, nullptr); err != 0)
        throw std::system_error(err, std::generic_category(), "Failed to unblock SIGWINCH");
}

}  // namespace tickdeck::tui
