// A move-only function of no arguments, the unit of work a strand queues.
//
// Asio's completion handlers can be moved but not copied, so std::function cannot hold them.
// A handler of a read is a few pointers, and an attempt makes a dozen of them for every message:
// a function up to `inline_size` bytes (that moves without throwing) lives inside the object,
// and only a larger one is put on the heap.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace tickdeck {

class UniqueFunction {
public:
    static constexpr std::size_t inline_size = 64;

    UniqueFunction() noexcept = default;

    template <
        class F, class Fn = std::decay_t<F>,
        class = std::enable_if_t<!std::is_same_v<Fn, UniqueFunction> && std::is_invocable_v<Fn&>>>
    UniqueFunction(F&& f) {  // NOLINT(google-explicit-constructor): converts, as std::function does
        if constexpr (fits_inline<Fn>()) {
            ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(f));
            ops_ = &inline_ops<Fn>;
        } else {
            ::new (static_cast<void*>(storage_)) Fn*(new Fn(std::forward<F>(f)));
            ops_ = &heap_ops<Fn>;
        }
    }

    UniqueFunction(UniqueFunction&& other) noexcept : ops_(other.ops_) {
        if (ops_ != nullptr) ops_->move(other.storage_, storage_);
        other.ops_ = nullptr;
    }
    UniqueFunction& operator=(UniqueFunction&& other) noexcept {
        if (this != &other) {
            reset();
            ops_ = other.ops_;
            if (ops_ != nullptr) ops_->move(other.storage_, storage_);
            other.ops_ = nullptr;
        }
        return *this;
    }
    UniqueFunction(const UniqueFunction&) = delete;
    UniqueFunction& operator=(const UniqueFunction&) = delete;
    ~UniqueFunction() { reset(); }

    explicit operator bool() const noexcept { return ops_ != nullptr; }

    // Calls the function; it stays held (and is destroyed with this object).
    void operator()() { ops_->call(storage_); }

private:
    struct Ops {
        void (*call)(void* storage);
        // Moves the function held in `from` into the empty `to`, leaving `from` empty.
        void (*move)(void* from, void* to) noexcept;
        void (*destroy)(void* storage) noexcept;
    };

    // A function is held inline when it fits the storage and moves without throwing.
    template <class Fn>
    static constexpr bool fits_inline() {
        if (sizeof(Fn) > inline_size || alignof(Fn) > alignof(std::max_align_t)) return false;
        return std::is_nothrow_move_constructible_v<Fn>;
    }

    template <class Fn>
    static Fn& held(void* storage) noexcept {
        return *std::launder(reinterpret_cast<Fn*>(storage));
    }

    template <class Fn>
    static constexpr Ops inline_ops{
        [](void* storage) { held<Fn>(storage)(); },
        [](void* from, void* to) noexcept {
            ::new (to) Fn(std::move(held<Fn>(from)));
            held<Fn>(from).~Fn();
        },
        [](void* storage) noexcept { held<Fn>(storage).~Fn(); },
    };
    template <class Fn>
    static constexpr Ops heap_ops{
        [](void* storage) { (*held<Fn*>(storage))(); },
        [](void* from, void* to) noexcept { ::new (to) Fn*(held<Fn*>(from)); },
        [](void* storage) noexcept { delete held<Fn*>(storage); },
    };

    void reset() noexcept {
        if (ops_ != nullptr) ops_->destroy(storage_);
        ops_ = nullptr;
    }

    alignas(std::max_align_t) unsigned char storage_[inline_size];
    const Ops* ops_ = nullptr;
};

}  // namespace tickdeck
