#include "draining_strand.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

namespace tickdeck {

namespace asio = boost::asio;

DrainingStrand DrainingStrand::over(asio::any_io_executor strand) {
    return DrainingStrand(std::make_shared<Impl>(Impl{std::move(strand), {}}));
}

DrainingStrand::DrainingStrand(std::shared_ptr<Impl> impl)
    : impl_(std::move(impl)), context_(&asio::query(impl_->strand, asio::execution::context)) {}

void DrainingStrand::enter(const std::shared_ptr<Impl>& impl, Work work) {
    asio::post(impl->strand, [impl, work = std::move(work)]() mutable { turn(impl, std::move(work)); });
}

void DrainingStrand::turn(const std::shared_ptr<Impl>& impl, Work work) {
    Impl* const outer = running_here_;
    running_here_ = impl.get();
    // However the turn ends (its limit, or a function that throws), what is left goes back to
    // the strand as a turn of its own, and this thread's marker is put back.
    struct End {
        const std::shared_ptr<Impl>& impl;
        Impl* outer;
        ~End() {
            running_here_ = outer;
            if (impl->queue.empty()) return;
            Work next = std::move(impl->queue.front());
            impl->queue.pop_front();
            enter(impl, std::move(next));
        }
    } end{impl, outer};
    work();
    for (int run = 1; run < turn_limit && !impl->queue.empty(); ++run) {
        Work next = std::move(impl->queue.front());
        impl->queue.pop_front();
        next();
    }
}

}  // namespace tickdeck
