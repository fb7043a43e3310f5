#pragma once
// A subscriber's registrations with the pipeline's announcements. `subscribe` queues what a new
// subscriber sees first and registers it for captures, thread changes and agent activity. A subscriber with
// a cut-off is subscribed as a step on the store's thread, where no other step stores a change between its
// snapshot and its registration; one without reads only what is in memory, under the state lock, from any
// thread. Dropping the `Feed` removes the three listeners; it holds the pipeline only weakly.

#include "server/captures/captures.hpp"
#include "server/captures/error.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace varnel_server::captures {

// The listener topics.
enum class FeedTopic { captures, conversations, activity };

// One registered listener; dropping it removes the listener, unless the pipeline is gone.
class Subscription {
public:
    Subscription(WeakCaptures pipeline, FeedTopic topic, std::uint64_t id)
        : pipeline_(std::move(pipeline)), topic_(topic), id_(id) {}
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription();

    FeedTopic topic() const { return topic_; }
    std::uint64_t id() const { return id_; }

private:
    void remove();

    WeakCaptures pipeline_;
    FeedTopic topic_;
    std::uint64_t id_;
    bool active_ = true;
};

struct Feed {
    Subscription captures;
    Subscription conversations;
    Subscription activity;
};

namespace feed {
class FeedSender;
}

// How many event streams may be subscribed at once; one more is refused until one of them ends.
inline constexpr std::size_t feed_subscribers_max = 1024;

// Subscribes a new event stream: queues the threads active since the cut-off (when one is given) and the
// turns in progress, then registers the sender for every announcement. A store failure subscribes nothing,
// and so does a subscriber beyond the `most` already subscribed (`too_many_feeds`).
[[nodiscard]] Result<Feed> subscribe(const Captures& pipeline, const std::optional<std::string>& cutoff,
                                     std::shared_ptr<feed::FeedSender> sender,
                                     std::size_t most = feed_subscribers_max);

} // namespace varnel_server::captures
