#include "draining_strand.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>

namespace tickdeck {

namespace asio = boost::asio;

// The strands live as long as their execution context: a handler that outlives its attempt, or
// is destroyed when the context shuts down, still finds its strand.
class DrainingStrand::Kept : public asio::execution_context::service {
public:
    inline static asio::execution_context::id id;

    explicit Kept(asio::execution_context& context) : service(context) {}

    // The first `kept_strands` calls keep the strand they are given; later ones reuse the kept
    // ones in turn.
    Impl& next(asio::any_io_executor strand) {
        std::lock_guard lock(mutex_);
        if (strands_.size() < kept_strands) {
            strands_.push_back(std::make_unique<Impl>(Impl{std::move(strand), {}}));
            return *strands_.back();
        }
        return *strands_[next_++ % kept_strands];
    }

private:
    void shutdown() override {
        for (auto& strand : strands_) strand->queue.clear();
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<Impl>> strands_;
    std::size_t next_ = 0;
};

DrainingStrand DrainingStrand::on(const asio::any_io_executor& executor) {
    asio::execution_context& context = asio::query(executor, asio::execution::context);
    // Over the io_context's own executor where there is one, rather than the type-erased one.
    // Made before the kept strands are first asked for: the service that owns the strands'
    // state then comes first in the context, and is destroyed after the kept strands.
    const auto* own = executor.target<asio::io_context::executor_type>();
    asio::any_io_executor strand = own ? asio::any_io_executor(asio::make_strand(*own))
                                       : asio::any_io_executor(asio::make_strand(executor));
    return DrainingStrand(asio::use_service<Kept>(context).next(std::move(strand)), context);
}

void DrainingStrand::enter(Impl& impl, Work work) {
    asio::post(impl.strand, [&impl, work = std::move(work)]() mutable { turn(impl, &work); });
}

void DrainingStrand::enter_now(Impl& impl, Work work) {
    asio::dispatch(impl.strand, [&impl, work = std::move(work)]() mutable { turn(impl, &work); });
}

void DrainingStrand::turn(Impl& impl, Work* work) {
    Impl* const outer = running_here;
    running_here = &impl;
    // However the turn ends (its limit, or a function that throws), what is left stays queued
    // and a turn of its own is posted to run it, and this thread's marker is put back.
    struct End {
        Impl& impl;
        Impl* outer;
        // Posting fails only when memory runs out; the queue cannot be left without a turn, so
        // the program then ends, as a destructor that throws does.
        ~End() {  // NOLINT(bugprone-exception-escape)
            running_here = outer;
            if (!impl.queue.empty())
                asio::post(impl.strand, [&impl = impl] { turn(impl, nullptr); });
        }
    } end{impl, outer};
    // What an earlier turn left at its limit was handed on before `work` came: it runs first.
    int run = 0;
    if (work && impl.queue.empty()) {
        (*work)();
        run = 1;
    } else if (work) {
        impl.queue.push_back(std::move(*work));
    }
    for (; run < turn_limit && !impl.queue.empty(); ++run) {
        Work next = std::move(impl.queue.front());
        impl.queue.pop_front();
        next();
    }
}

}  // namespace tickdeck
