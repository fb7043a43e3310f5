#include "server/captures/feed_channel.hpp"

#include "common/async/notify.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>

namespace varnel_server::captures {

namespace asio = boost::asio;

namespace detail {

// A queue of our own rather than an Asio channel: closing a channel throws away what it still holds, which
// the stream must deliver before it ends, and in Boost 1.81 cancelling one receive (as the quiet-time wait
// does) leaves a buffered channel refusing every later send. Waiting here is waiting on a notify-all, whose
// cancelled wait takes nothing.
struct FeedCore {
    explicit FeedCore(std::size_t room) : capacity(room) {}

    const std::size_t capacity;
    std::mutex mutex;
    std::deque<FeedEvent> queue; // guarded by `mutex`, as are the two marks
    bool cut_off = false;        // the sender gave up: nothing more comes after the queue
    bool receiver_gone = false;
    varnel::async::Notify arrived;

    void end() {
        {
            std::lock_guard lock(mutex);
            cut_off = true;
        }
        arrived.notify_all(); // a receiver waiting on an empty queue learns of the end
    }

    // False, queuing nothing, when there is no room or nobody takes the events any more.
    bool push(FeedEvent event) {
        {
            std::lock_guard lock(mutex);
            if (receiver_gone || queue.size() >= capacity) {
                cut_off = true;
                return false;
            }
            queue.push_back(std::move(event));
        }
        arrived.notify_all();
        return true;
    }
};

} // namespace detail

void FeedSender::send(FeedEvent event) {
    std::lock_guard lock(mutex_);
    if (!core_) {
        return;
    }
    if (!core_->push(std::move(event))) {
        core_->end();
        core_.reset();
    }
}

FeedSender::~FeedSender() {
    if (core_) {
        core_->end();
    }
}

bool FeedSender::cut_off() const {
    std::lock_guard lock(mutex_);
    return core_ == nullptr;
}

FeedReceiver::~FeedReceiver() {
    if (core_) {
        std::lock_guard lock(core_->mutex);
        core_->receiver_gone = true;
        core_->queue.clear();
    }
}

asio::awaitable<FeedReceiver::Received> FeedReceiver::next(std::chrono::milliseconds quiet_time) {
    const auto until = std::chrono::steady_clock::now() + quiet_time;
    for (;;) {
        const std::uint64_t seen = core_->arrived.epoch();
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->queue.empty()) {
                Received received{Received::Kind::event, std::move(core_->queue.front())};
                core_->queue.pop_front();
                co_return received;
            }
            if (core_->cut_off) {
                co_return Received{};
            }
        }
        const auto executor = co_await asio::this_coro::executor;
        asio::steady_timer timer(executor, until);
        // The wait completes on this coroutine's executor: unbound, it would complete on the system
        // executor's threads, which may still hold it after this executor's context is gone.
        auto [order, woken, waited] =
            co_await asio::experimental::make_parallel_group(
                core_->arrived.async_wait(seen, asio::bind_executor(executor, asio::deferred)),
                timer.async_wait(asio::deferred))
                .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        if (!woken) {
            continue; // something arrived, or the sender gave up
        }
        if (!waited) {
            co_return Received{Received::Kind::quiet, std::nullopt};
        }
        co_return Received{}; // the wait itself was cancelled
    }
}

std::pair<std::shared_ptr<FeedSender>, FeedReceiver> feed_channel(std::size_t capacity) {
    auto core = std::make_shared<detail::FeedCore>(capacity);
    return {std::make_shared<FeedSender>(core), FeedReceiver(core)};
}

} // namespace varnel_server::captures
