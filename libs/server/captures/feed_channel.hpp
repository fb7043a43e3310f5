#pragma once
// The bounded way from the pipeline to one event stream. The pipeline sends from under its state lock and
// never waits: an event that finds the channel full (or the stream gone) is dropped and the subscriber is cut
// off, so a stalled client costs at most the events already queued for it. The stream still takes what was
// queued before the cut, then sees the end.

#include "server/wire.hpp"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace varnel_server::captures {

// The threads active since a cut-off, sent once to a new subscriber.
struct Conversations {
    std::vector<wire::Conversation> list;
};

// One announcement to a subscriber.
using FeedEvent = std::variant<Conversations, wire::Capture, wire::AgentActivity, wire::ConversationChange>;

// How many events a subscriber may leave untaken before it is cut off.
inline constexpr std::size_t feed_capacity = 1024;

namespace detail {
struct FeedCore;
}

// The pipeline's side of one subscriber, shared by its listeners.
class FeedSender {
public:
    explicit FeedSender(std::shared_ptr<detail::FeedCore> core) : core_(std::move(core)) {}
    FeedSender(const FeedSender&) = delete;
    FeedSender& operator=(const FeedSender&) = delete;
    // A subscriber whose pipeline is gone is at its end: the stream delivers what was queued and ends.
    ~FeedSender();

    // Queues the event without waiting; when it does not fit, or the stream is gone, drops it and every later
    // one.
    void send(FeedEvent event);
    bool cut_off() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<detail::FeedCore> core_; // none once cut off
};

// The stream's side. Dropping it tells the pipeline that nobody takes the events any more.
class FeedReceiver {
public:
    // What waiting gave: an event, nothing for the whole quiet time, or the end of the feed.
    struct Received {
        enum class Kind { event, quiet, ended };
        Kind kind = Kind::ended;
        std::optional<FeedEvent> event;
    };

    explicit FeedReceiver(std::shared_ptr<detail::FeedCore> core) : core_(std::move(core)) {}
    FeedReceiver(FeedReceiver&&) noexcept = default;
    FeedReceiver& operator=(FeedReceiver&&) noexcept = default;
    ~FeedReceiver();

    // The next event in the order sent; `quiet` after `quiet_time` without one; `ended` once the subscriber
    // was cut off and everything queued before was taken. Only one wait at a time.
    boost::asio::awaitable<Received> next(std::chrono::milliseconds quiet_time);

private:
    std::shared_ptr<detail::FeedCore> core_;
};

// A channel with room for `capacity` events.
std::pair<std::shared_ptr<FeedSender>, FeedReceiver> feed_channel(std::size_t capacity = feed_capacity);

} // namespace varnel_server::captures
