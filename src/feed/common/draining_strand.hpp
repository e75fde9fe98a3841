// The executor of a connection attempt: a strand whose own work, handed on from inside it, runs
// as soon as the function running returns, in the same turn of the strand.
//
// A read that completes at once (the next message is already buffered) is still handed on
// through the executor, never called inside its initiation. On a plain strand that is a round
// trip through the io_context for every message: the strand's queue, the scheduler's queue, and
// a look at the reactor (an epoll_wait system call) before the next handler. Here the messages
// a read brought are worked through in one turn, and the strand, the runtime's threads and the
// reactor see one turn per read. What comes from outside the strand (the reactor, a timer, other
// threads) still enters through it, so the attempt's work stays serialised: at once, when the
// strand is idle, this thread runs the io_context and the caller allows it (a completion does,
// a post does not), and otherwise as a turn posted to it. A turn runs at most `turn_limit`
// functions; the rest stays queued, ahead of anything that comes later, for a turn of its own.
//
// Every handler of the attempt carries a copy of its executor, and a message's read makes a
// dozen of them. So the executor is two plain pointers and a flag: its state belongs to its
// execution context, which keeps a few strands and hands them out in turn (as Asio's
// io_context::strand does). Two attempts that share one are serialised together, which costs
// nothing when only one runs at a time; a count of owners would cost two atomic operations per
// copy.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

#include "unique_function.hpp"

namespace tickdeck {

class DrainingStrand {
public:
    static constexpr int turn_limit = 256;
    // How many strands an execution context keeps.
    static constexpr std::size_t kept_strands = 8;

    // The next of the strands that `executor`'s execution context keeps, over that executor.
    static DrainingStrand on(const boost::asio::any_io_executor& executor);

    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
        return *context_;
    }
    boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept {
        if (possibly_) return boost::asio::execution::blocking.possibly;
        return boost::asio::execution::blocking.never;
    }
    DrainingStrand require(boost::asio::execution::blocking_t::never_t) const {
        return with_possibly(false);
    }
    // The turn may run inside the call, when the strand is idle and this thread runs the
    // io_context (what a completion asks for).
    DrainingStrand require(boost::asio::execution::blocking_t::possibly_t) const {
        return with_possibly(true);
    }

    template <class Function>
    void execute(Function&& f) const {
        Work work(std::forward<Function>(f));
        if (running_here == impl_) {
            impl_->queue.push_back(std::move(work));
        } else if (possibly_) {
            enter_now(*impl_, std::move(work));
        } else {
            enter(*impl_, std::move(work));
        }
    }

    friend bool operator==(const DrainingStrand& a, const DrainingStrand& b) noexcept {
        return a.impl_ == b.impl_ && a.possibly_ == b.possibly_;
    }
    friend bool operator!=(const DrainingStrand& a, const DrainingStrand& b) noexcept {
        return !(a == b);
    }

private:
    using Work = UniqueFunction;
    struct Impl {
        boost::asio::any_io_executor strand;
        std::deque<Work> queue;  // handed on from inside a turn, run before the turn ends
    };
    class Kept;  // the execution context's service that owns the strands

    DrainingStrand(Impl& impl, boost::asio::execution_context& context)
        : impl_(&impl), context_(&context) {}
    DrainingStrand with_possibly(bool possibly) const {
        DrainingStrand copy = *this;
        copy.possibly_ = possibly;
        return copy;
    }

    // Posts a turn that begins with `work` to the strand.
    static void enter(Impl& impl, Work work);
    // Dispatches it: it runs at once when the strand allows.
    static void enter_now(Impl& impl, Work work);
    // Runs what an earlier turn left at its limit, then `work` (if any), then what they hand
    // on, up to the limit: in the order they were handed to the strand.
    static void turn(Impl& impl, Work* work);

    // The strand whose turn this thread is running, if any.
    inline static thread_local Impl* running_here = nullptr;

    Impl* impl_;
    boost::asio::execution_context* context_;
    // May run the function inside the call: Asio's completions call it so, with no preference
    // stated; a post requires never.
    bool possibly_ = true;
};

}  // namespace tickdeck
