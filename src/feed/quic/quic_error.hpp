// Errors of the QUIC client: a message text, and a value-or-error result.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tickdeck {

// Why one step of the QUIC client failed. The text is for the program's own use: it is
// never shown, printed or logged.
struct QuicError {
    std::string message;
    friend bool operator==(const QuicError&, const QuicError&) = default;
};

// A step that gives nothing back: no value on success, the error otherwise.
using QuicStatus = std::optional<QuicError>;

// A value, or the error that took its place. Reading the side that is not held is a bug
// and throws std::bad_variant_access.
template <class T>
class QuicResult {
public:
    QuicResult(T value) : held_(std::in_place_index<0>, std::move(value)) {}
    QuicResult(QuicError error) : held_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return held_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() { return std::get<0>(held_); }
    const T& value() const { return std::get<0>(held_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const QuicError& error() const { return std::get<1>(held_); }

private:
    std::variant<T, QuicError> held_;
};

}  // namespace tickdeck
