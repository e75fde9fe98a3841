#include "feed/runtime.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "quic_client.hpp"
#include "request_url.hpp"
#include "ws_client.hpp"

namespace tickdeck {

namespace asio = boost::asio;

struct Runtime::Impl {
    // One feed task: the hint keeps the scheduler from waking a second worker for every
    // completion, which costs a context switch per message and buys nothing.
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::vector<std::thread> workers;
};

Runtime::Runtime(void (*on_thread_start)()) : impl_(new Impl) {
    const unsigned count = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
        impl_->workers.emplace_back([io = &impl_->io, on_thread_start] {
            if (on_thread_start != nullptr) on_thread_start();
            io->run();
        });
    }
}

Runtime::~Runtime() {
    shut_down();
}

void Runtime::start_feed(const FeedSettings& settings, AppHandle app) {
    if (settings.protocol == "quic") {
        asio::co_spawn(
            impl_->io,
            quic_consumer_loop(settings.quic_url, settings.api_key.value_or(""), std::move(app)),
            asio::detached);
    } else {
        asio::co_spawn(
            impl_->io,
            ws_consumer_loop(build_request_url(settings.url, settings.api_key), std::move(app)),
            asio::detached);
    }
}

void Runtime::shut_down() {
    if (impl_->workers.empty()) return;
    impl_->work.reset();
    impl_->io.stop();
    for (auto& t : impl_->workers) t.join();
    impl_->workers.clear();
    // The io_context is not destroyed: its destructor would join the resolver's private
    // thread, which may sit in a lookup for seconds. The process exit reclaims it.
}

}  // namespace tickdeck
