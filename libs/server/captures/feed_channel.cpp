#include "server/captures/feed_channel.hpp"

#include "common/async/notify.hpp"
#include "common/log.hpp"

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
    FeedCore(std::size_t room, std::size_t bytes) : capacity(room), budget(bytes) {}

    enum class Pushed { queued, refused, dropped };

    const std::size_t capacity;
    const std::size_t budget;
    std::mutex mutex;
    std::deque<FeedItem> queue; // guarded by `mutex`, as is everything below but `arrived`
    std::size_t held_bytes = 0; // the queue's events and the one last handed out
    std::size_t handed_out = 0; // the bytes of the one last handed out
    bool cut_off = false;       // the sender gave up: nothing more comes after the queue
    bool dropped = false;       // over the budget: the queue is let go and the stream ends at once
    bool receiver_gone = false;
    std::function<void()> drop_connection;
    varnel::async::Notify arrived;

    void end() {
        {
            std::lock_guard lock(mutex);
            cut_off = true;
        }
        arrived.notify_all(); // a receiver waiting on an empty queue learns of the end
    }

    // Queues the event; refuses it when there is no room or nobody takes the events any more, and drops the
    // subscriber when it would hold more than its budget.
    Pushed push(FeedItem item) {
        std::function<void()> drop;
        bool over = false;
        {
            std::lock_guard lock(mutex);
            if (receiver_gone || queue.size() >= capacity) {
                cut_off = true;
                return Pushed::refused;
            }
            over = held_bytes + item.size() > budget;
            if (over) {
                cut_off = true;
                dropped = true;
                queue.clear();
                held_bytes = 0;
                handed_out = 0;
                drop = std::exchange(drop_connection, {});
            } else {
                held_bytes += item.size();
                queue.push_back(std::move(item));
            }
        }
        arrived.notify_all();
        if (drop) {
            drop(); // outside the lock: it only posts to the connection
        }
        return over ? Pushed::dropped : Pushed::queued;
    }
};

} // namespace detail

void FeedSender::send(FeedItem item) {
    std::lock_guard lock(mutex_);
    if (!core_) {
        return;
    }
    const std::size_t bytes = item.size();
    switch (core_->push(std::move(item))) {
    case detail::FeedCore::Pushed::queued:
        return;
    case detail::FeedCore::Pushed::dropped:
        varnel::log::info("captures",
                          "dropped a feed subscriber: with {} more bytes it would hold over {} not yet taken",
                          bytes, core_->budget);
        break;
    case detail::FeedCore::Pushed::refused:
        break;
    }
    core_->end();
    core_.reset();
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
        core_->drop_connection = {};
    }
}

void FeedReceiver::on_drop(std::function<void()> drop) {
    {
        std::lock_guard lock(core_->mutex);
        if (!core_->dropped) {
            core_->drop_connection = std::move(drop);
            return;
        }
    }
    drop(); // dropped before the stream began: nothing of it is to be written
}

asio::awaitable<FeedReceiver::Received> FeedReceiver::next(std::chrono::milliseconds quiet_time) {
    {
        std::lock_guard lock(core_->mutex);
        core_->held_bytes -= core_->handed_out; // the one handed out last is written by now
        core_->handed_out = 0;
    }
    const auto until = std::chrono::steady_clock::now() + quiet_time;
    for (;;) {
        const std::uint64_t seen = core_->arrived.epoch();
        {
            std::lock_guard lock(core_->mutex);
            if (core_->dropped) {
                co_return Received{};
            }
            if (!core_->queue.empty()) {
                Received received{Received::Kind::event, std::move(core_->queue.front())};
                core_->queue.pop_front();
                core_->handed_out = received.item->size();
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

std::pair<std::shared_ptr<FeedSender>, FeedReceiver> feed_channel(std::size_t capacity, std::size_t budget) {
    auto core = std::make_shared<detail::FeedCore>(capacity, budget);
    return {std::make_shared<FeedSender>(core), FeedReceiver(core)};
}

} // namespace varnel_server::captures
