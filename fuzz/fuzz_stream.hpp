// What the QUIC fuzz targets share: a check that stops the run, and the server's side of a
// stream that gives the fuzzer's bytes and then ends.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "quic_error.hpp"
#include "quic_stream.hpp"

namespace fuzzing {

inline void check(bool ok) {
    if (!ok) std::abort();
}

// The fuzzer's bytes, then the end of the stream ("the stream ended early").
class BytesThenEnd : public tickdeck::QuicRecvSide {
public:
    explicit BytesThenEnd(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    boost::asio::awaitable<void> read_exact(std::span<std::uint8_t> out) override {
        check(!ended_);  // a reader told that the stream ended asks no more
        if (bytes_.size() - taken < out.size()) {
            ended_ = true;
            throw tickdeck::QuicError("the stream ended early");
        }
        std::memcpy(out.data(), bytes_.data() + taken, out.size());
        taken += out.size();
        co_return;
    }

    std::size_t taken = 0;  // bytes handed out

private:
    std::span<const std::uint8_t> bytes_;
    bool ended_ = false;
};

}  // namespace fuzzing
