/*
 * Registers a feed subscriber for the three topics and undoes each registration when its handle is
 * destroyed or replaced. Subscribing sends the current state first and registers afterwards, under
 * the state lock. Each handle refers back to the pipeline and takes that lock itself to remove its
 * listener.
 */
#include "server/captures/subscription.hpp"

#include "server/captures/feed/feed_channel.hpp"
#include "server/captures/state.hpp"

namespace varnel_server::captures {
namespace {

// The snapshot of a new subscriber with a cut-off holds at most this many threads.
constexpr std::size_t snapshot_threads = 30;

} // namespace

// The source is marked inactive, so a registration has one handle that removes it.
Subscription::Subscription(Subscription&& other) noexcept
    : pipeline_(std::move(other.pipeline_)), topic_(other.topic_), id_(other.id_),
      active_(std::exchange(other.active_, false)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // The registration held so far is removed before it is overwritten; its number would
        // otherwise be lost and the listener would stay.
        remove();
        pipeline_ = std::move(other.pipeline_);
        topic_ = other.topic_;
        id_ = other.id_;
        active_ = std::exchange(other.active_, false);
    }
    return *this;
}

Subscription::~Subscription() {
    remove();
}

// Never called with the state lock held: a feed is dropped by its stream, outside the pipeline.
void Subscription::remove() {
    // Clearing the flag first makes a second call, or one on a moved-from handle, do nothing.
    if (!std::exchange(active_, false)) {
        return;
    }
    // A handle may outlive the pipeline; there is then no listener list left to remove from.
    const auto pipeline = pipeline_.upgrade();
    if (!pipeline) {
        return;
    }
    auto state = pipeline->lock();
    switch (topic_) {
    case FeedTopic::captures:
        state->listeners.captures.remove(id_);
        break;
    case FeedTopic::conversations:
        state->listeners.conversations.remove(id_);
        break;
    case FeedTopic::activity:
        state->listeners.activity.remove(id_);
        break;
    }
}

Result<Feed> subscribe(const Captures& pipeline, const std::optional<std::string>& cutoff,
                       std::shared_ptr<feed::FeedSender> sender, std::size_t most) {
    auto state = pipeline.lock();
    // Read first: the read lets the lock go, and the count and the registration go together.
    std::optional<std::vector<wire::Conversation>> threads;
    // Without a cutoff no thread snapshot is sent, but the turns in progress still are.
    if (cutoff) {
        auto read = state->store->list_conversations(*cutoff, wire::ArchiveFilter::all, snapshot_threads);
        if (!read) {
            return std::unexpected(Error::store(std::move(read.error())));
        }
        threads = std::move(*read);
    }
    // Counting one topic is enough, as a feed is registered in all three. With a limit of 2, the
    // third subscriber is refused, before anything is sent or registered.
    if (state->listeners.captures.feeds() >= most) {
        return std::unexpected(Error::with_message(Error::Kind::too_many_feeds, std::to_string(most)));
    }
    if (threads) {
        sender->send(feed::Conversations{std::move(*threads)});
    }
    // No store call follows the count, so the lock stays held to the end and no turn's
    // announcement can fall between this snapshot and the registration.
    for (const auto& turn : state->activities()) {
        sender->send(feed::feed_item(turn));
    }
    // Asked once, before the first registration, so that the three topics share the shard.
    const std::size_t shard = state->listeners.captures.feed_shard();
    const std::uint64_t captures_id = state->listeners.add();
    state->listeners.captures.add(captures_id, sender, shard);
    const std::uint64_t conversations_id = state->listeners.add();
    state->listeners.conversations.add(conversations_id, sender, shard);
    const std::uint64_t activity_id = state->listeners.add();
    // The last registration takes the sender over; the two before it needed copies.
    state->listeners.activity.add(activity_id, std::move(sender), shard);
    return Feed{Subscription(pipeline.downgrade(), FeedTopic::captures, captures_id),
                Subscription(pipeline.downgrade(), FeedTopic::conversations, conversations_id),
                Subscription(pipeline.downgrade(), FeedTopic::activity, activity_id)};
}

} // namespace varnel_server::captures
