#pragma once
// The bounded way from the pipeline to one event stream. The pipeline sends from under its state lock and
// never waits. An event that finds the channel holding `capacity` events (or the stream gone) is dropped and
// the subscriber is cut off: the stream still takes what was queued before the cut, then sees the end. An
// event that would make the subscriber hold more than its byte budget (queued events and those being
// written together) drops the subscriber at once: what was queued is let go and the stream's connection is
// ended without waiting for the peer, so a client that stopped reading costs at most its budget, and that
// only until the drop.

#include "server/captures/feed/feed_item.hpp"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace varnel_server::captures::feed {

// How many events a subscriber may leave untaken before it is cut off.
inline constexpr std::size_t feed_capacity = 1024;
// How many bytes of events a subscriber may hold, those on their way included, before it is dropped. The
// bytes of one event are shared by every subscriber that holds it, so this bounds what one stalled
// subscriber costs beyond the others rather than multiplying with their number.
inline constexpr std::size_t feed_budget_bytes = std::size_t{4} << 20;

namespace detail {
struct FeedCore;
struct FeedWaiter;
struct Keepalive;
} // namespace detail

// The pipeline's side of one subscriber, shared by its listeners.
class FeedSender {
public:
    explicit FeedSender(std::shared_ptr<detail::FeedCore> core) : core_(std::move(core)) {}
    FeedSender(const FeedSender&) = delete;
    FeedSender& operator=(const FeedSender&) = delete;
    // A subscriber whose pipeline is gone is at its end: the stream delivers what was queued and ends.
    ~FeedSender();

    // Queues the event without waiting; when it does not fit, or the stream is gone, drops it and every later
    // one. The stream, if it waited, goes on in a handler of its own.
    void send(FeedItem item);
    // The same, except that a stream that waited goes on at once on this thread, up to its next wait: for the
    // fan-out's handlers, which run on the runtime's threads and never under the state lock.
    void deliver(FeedItem item);
    void send(const FeedEvent& event) { send(feed_item(event)); }
    bool cut_off() const;

private:
    // Whether the stream goes on at once or in a handler of its own.
    void push(FeedItem item, bool at_once);

    const std::shared_ptr<detail::FeedCore> core_;
};

// The stream's side. Dropping it tells the pipeline that nobody takes the events any more.
class FeedReceiver {
public:
    // What waiting gave: an event, nothing for the whole quiet time, or the end of the feed.
    struct Received {
        enum class Kind { event, quiet, ended };
        Kind kind = Kind::ended;
        std::optional<FeedItem> item;
    };

    explicit FeedReceiver(std::shared_ptr<detail::FeedCore> core);
    FeedReceiver(FeedReceiver&&) noexcept = default;
    FeedReceiver& operator=(FeedReceiver&&) noexcept = default;
    ~FeedReceiver();

    // The next event in the order sent; `quiet` after `quiet_time` without one; `ended` once the subscriber
    // was cut off and everything queued before was taken, or at once when it was dropped over its budget.
    // The event handed out counts against the budget until the next call. Only one wait at a time.
    boost::asio::awaitable<Received> next(std::chrono::milliseconds quiet_time);

    // The events queued behind the one `next` gave, at most `most` of them, to be written with it; like it,
    // they count against the budget until the next call.
    std::vector<FeedItem> take_queued(std::size_t most);

    // What ends the stream's connection at once; called (from any thread, at most once) when the subscriber
    // is dropped over its budget.
    void on_drop(std::function<void()> drop);

private:
    std::optional<Received> take();
    // Parks the wait until something arrives or the quiet time is over.
    void park(detail::FeedWaiter waiter, std::chrono::steady_clock::time_point until);

    std::shared_ptr<detail::FeedCore> core_;
    // The quiet-time timer, made at the first wait on that wait's executor and kept for the stream's life.
    std::shared_ptr<detail::Keepalive> keepalive_;
};

// A channel with room for `capacity` events and `budget` bytes.
std::pair<std::shared_ptr<FeedSender>, FeedReceiver> feed_channel(std::size_t capacity = feed_capacity,
                                                                  std::size_t budget = feed_budget_bytes);

} // namespace varnel_server::captures::feed
