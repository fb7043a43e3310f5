#include "server/captures/feed/feed_channel.hpp"

#include "common/log.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <iterator>
#include <mutex>
#include <vector>

namespace varnel_server::captures::feed {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace detail {

// A stream's parked wait and the executor it resumes on.
struct FeedWaiter {
    asio::any_io_executor executor;
    asio::any_completion_handler<void()> handler;

    // At once when this thread runs the executor already (a runtime thread does), else queued on it.
    void resume() && {
        asio::dispatch(executor, [handler = std::move(handler)]() mutable { std::move(handler)(); });
    }
    void resume_later() && {
        asio::post(executor, [handler = std::move(handler)]() mutable { std::move(handler)(); });
    }
};

// A queue of our own rather than an Asio channel: closing a channel throws away what it still holds, which
// the stream must deliver before it ends. The stream's one wait is parked here and taken by whoever gives it
// something to look at: an event, the end, or the quiet time.
struct FeedCore {
    FeedCore(std::size_t room, std::size_t bytes) : capacity(room), budget(bytes) {}

    enum class Pushed { queued, ignored, refused, dropped };

    const std::size_t capacity;
    const std::size_t budget;
    std::mutex mutex;
    std::deque<FeedItem> queue; // guarded by `mutex`, as is everything below
    std::size_t held_bytes = 0; // the queue's events and those last handed out
    std::size_t handed_out = 0; // the bytes of those last handed out
    bool cut_off = false;       // the sender gave up: nothing more comes after the queue
    bool dropped = false;       // over the budget: the queue is let go and the stream ends at once
    bool receiver_gone = false;
    std::function<void()> drop_connection;
    std::optional<FeedWaiter> waiter; // parked only while there is nothing to take

    // Under `mutex`: whether the stream has anything to take, an event or its end.
    bool ready() const { return dropped || cut_off || !queue.empty(); }

    // The receiver waiting on an empty queue, if one does, to learn of the end.
    std::optional<FeedWaiter> end() {
        std::lock_guard lock(mutex);
        cut_off = true;
        return std::exchange(waiter, std::nullopt);
    }

    struct Push {
        Pushed pushed = Pushed::queued;
        std::optional<FeedWaiter> woken; // the stream that waited, to go on
    };

    // Queues the event; refuses it when there is no room or nobody takes the events any more, and drops the
    // subscriber when it would hold more than its budget. Once either happened, it ignores every later one.
    Push push(FeedItem item) {
        std::function<void()> drop;
        Push outcome;
        {
            std::lock_guard lock(mutex);
            if (cut_off) {
                return Push{Pushed::ignored, std::nullopt};
            }
            if (receiver_gone || queue.size() >= capacity) {
                cut_off = true;
                outcome.pushed = Pushed::refused;
            } else if (held_bytes + item.size() > budget) {
                cut_off = true;
                dropped = true;
                queue.clear();
                held_bytes = 0;
                handed_out = 0;
                drop = std::exchange(drop_connection, {});
                outcome.pushed = Pushed::dropped;
            } else {
                held_bytes += item.size();
                queue.push_back(std::move(item));
            }
            // The stream goes on with the event, or learns of the end after what it had queued.
            outcome.woken = std::exchange(waiter, std::nullopt);
        }
        if (drop) {
            drop(); // outside the lock: it only posts to the connection
        }
        return outcome;
    }
};

// One timer for all of a stream's quiet times. Events do not touch it: it is re-armed only when it is due
// before the quiet time of the wait in progress, and, having fired early, it waits again for the rest.
// Everything of it is guarded by the core's mutex.
struct Keepalive : std::enable_shared_from_this<Keepalive> {
    Keepalive(std::shared_ptr<FeedCore> channel, const asio::any_io_executor& executor)
        : core(std::move(channel)), timer(executor) {}

    const std::shared_ptr<FeedCore> core;
    asio::steady_timer timer;
    Clock::time_point quiet_at; // when the wait parked now turns quiet
    bool armed = false;
    std::uint64_t round = 0; // of the timer's wait; a wait of an earlier round has no say

    // Under the core's mutex, with a wait parked.
    void arm(Clock::time_point until) {
        quiet_at = until;
        if (armed && timer.expiry() <= until) {
            return;
        }
        timer.expires_at(until); // a wait still on is cancelled, and its round is over
        armed = true;
        timer.async_wait(
            [self = shared_from_this(), of = ++round](boost::system::error_code) { self->fired(of); });
    }

    // Under the core's mutex, as the stream goes.
    void stop() {
        ++round;
        armed = false;
        timer.cancel();
    }

    void fired(std::uint64_t of) {
        std::optional<FeedWaiter> woken;
        {
            std::lock_guard lock(core->mutex);
            if (of != round) {
                return;
            }
            armed = false;
            if (!core->waiter) {
                return; // the stream is busy writing; its next wait arms the timer again
            }
            if (Clock::now() < quiet_at) {
                arm(quiet_at);
                return;
            }
            woken = std::exchange(core->waiter, std::nullopt);
        }
        std::move(*woken).resume(); // on the stream's executor already: the timer is on it
    }
};

// The streams' channels whose waits park on one execution context, so that the context takes the parked
// waits with it when it goes. A parked wait owns its stream's coroutine, which holds the server's routes and
// so the pipeline, whose listeners hold the channel: a stream still open at the end would keep all of them.
class ParkedWaits final : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;

    explicit ParkedWaits(asio::execution_context& context) : service(context) {}

    void add(const std::shared_ptr<FeedCore>& core) {
        const std::lock_guard lock(mutex_);
        std::erase_if(cores_, [](const std::weak_ptr<FeedCore>& gone) { return gone.expired(); });
        cores_.push_back(core);
    }

private:
    // The context's threads are done by now. What a dropped wait lets go of may still use the context's
    // other services, which go after this one.
    void shutdown() override {
        std::vector<std::weak_ptr<FeedCore>> cores;
        {
            const std::lock_guard lock(mutex_);
            cores.swap(cores_);
        }
        for (const auto& weak : cores) {
            const auto core = weak.lock();
            if (!core) {
                continue;
            }
            std::optional<FeedWaiter> parked;
            {
                const std::lock_guard lock(core->mutex);
                parked = std::exchange(core->waiter, std::nullopt);
            }
            parked.reset(); // outside the lock: the stream's coroutine goes with it
        }
    }

    std::mutex mutex_;
    std::vector<std::weak_ptr<FeedCore>> cores_;
};

} // namespace detail

void FeedSender::push(FeedItem item, bool at_once) {
    const std::size_t bytes = item.size();
    auto [pushed, woken] = core_->push(std::move(item));
    if (pushed == detail::FeedCore::Pushed::dropped) {
        varnel::log::info("captures",
                          "dropped a feed subscriber: with {} more bytes it would hold over {} not yet taken",
                          bytes, core_->budget);
    }
    if (woken && at_once) {
        std::move(*woken).resume();
    } else if (woken) {
        std::move(*woken).resume_later();
    }
}

void FeedSender::send(FeedItem item) {
    push(std::move(item), false);
}

void FeedSender::deliver(FeedItem item) {
    push(std::move(item), true);
}

FeedSender::~FeedSender() {
    if (auto woken = core_->end()) {
        std::move(*woken).resume_later();
    }
}

bool FeedSender::cut_off() const {
    std::lock_guard lock(core_->mutex);
    return core_->cut_off;
}

FeedReceiver::FeedReceiver(std::shared_ptr<detail::FeedCore> core) : core_(std::move(core)) {}

FeedReceiver::~FeedReceiver() {
    if (core_) {
        std::lock_guard lock(core_->mutex);
        core_->receiver_gone = true;
        core_->queue.clear();
        core_->drop_connection = {};
        if (keepalive_) {
            keepalive_->stop();
        }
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

std::optional<FeedReceiver::Received> FeedReceiver::take() {
    std::lock_guard lock(core_->mutex);
    if (core_->dropped) {
        return Received{};
    }
    if (!core_->queue.empty()) {
        Received received{Received::Kind::event, std::move(core_->queue.front())};
        core_->queue.pop_front();
        core_->handed_out = received.item->size();
        return received;
    }
    if (core_->cut_off) {
        return Received{};
    }
    return std::nullopt;
}

std::vector<FeedItem> FeedReceiver::take_queued(std::size_t most) {
    std::vector<FeedItem> taken;
    std::lock_guard lock(core_->mutex);
    while (taken.size() < most && !core_->queue.empty()) {
        core_->handed_out += core_->queue.front().size();
        taken.push_back(std::move(core_->queue.front()));
        core_->queue.pop_front();
    }
    return taken;
}

void FeedReceiver::park(detail::FeedWaiter waiter, Clock::time_point until) {
    {
        std::lock_guard lock(core_->mutex);
        if (!core_->ready()) {
            core_->waiter = std::move(waiter);
            keepalive_->arm(until);
            return;
        }
    }
    std::move(waiter).resume_later(); // something came since the look: look again
}

asio::awaitable<FeedReceiver::Received> FeedReceiver::next(std::chrono::milliseconds quiet_time) {
    {
        std::lock_guard lock(core_->mutex);
        core_->held_bytes -= core_->handed_out; // those handed out last are written by now
        core_->handed_out = 0;
    }
    const auto until = Clock::now() + quiet_time;
    for (;;) {
        if (auto received = take()) {
            co_return std::move(*received);
        }
        if (Clock::now() >= until) {
            co_return Received{Received::Kind::quiet, std::nullopt};
        }
        if (!keepalive_) {
            const auto executor = co_await asio::this_coro::executor;
            keepalive_ = std::make_shared<detail::Keepalive>(core_, executor);
            asio::use_service<detail::ParkedWaits>(
                asio::query(executor, asio::execution::context_as<asio::execution_context&>))
                .add(core_);
        }
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [this, until](auto handler) {
                auto executor = asio::get_associated_executor(handler);
                park(detail::FeedWaiter{std::move(executor),
                                        asio::any_completion_handler<void()>(std::move(handler))},
                     until);
            },
            asio::use_awaitable);
    }
}

std::pair<std::shared_ptr<FeedSender>, FeedReceiver> feed_channel(std::size_t capacity, std::size_t budget) {
    auto core = std::make_shared<detail::FeedCore>(capacity, budget);
    return {std::make_shared<FeedSender>(core), FeedReceiver(core)};
}

} // namespace varnel_server::captures::feed
