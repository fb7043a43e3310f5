#pragma once
// A subscriber's registrations with the pipeline's announcements. `Captures::feed` queues what a new
// subscriber sees first and registers it for captures, thread changes and agent activity, all under the state
// lock, so that no change falls between the snapshot and the registration. Dropping the `Feed` removes the
// three listeners; it holds the pipeline only weakly.

#include "server/captures/captures.hpp"

#include <cstdint>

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

} // namespace varnel_server::captures
