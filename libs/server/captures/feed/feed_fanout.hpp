#pragma once
// How one announcement reaches every feed subscriber. The subscribers are spread over shards, each with a
// strand of the runtime's: the announcing thread, which holds the state lock, only posts one handler, which
// hands the event to each shard, and one handler per shard queues it for that shard's subscribers and has
// each waiting stream write it at once, the shards side by side on the runtime's threads. So the last
// subscriber waits behind the few of its shard rather than behind all the others, and the announcement behind
// none of them. A subscriber keeps its shard for every topic, and the announcements reach each shard in the
// order they were made: each subscriber gets every announcement in that order.

#include "server/captures/feed/feed_item.hpp"

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace varnel_server::captures::feed {

class FeedSender;

// A shard is filled up to this many subscribers before the next one is used, and the most subscribers (1024)
// fill every shard. A few subscribers share one handler, since waking one of the runtime's threads costs as
// much as writing to a few streams; few enough that a thread that wakes late, and threads can wake a fifth of
// a millisecond apart, holds back only a few subscribers.
inline constexpr std::size_t feed_shard_size = 16;
inline constexpr std::size_t feed_shard_count = 64;

// The strands of the shards, and the one that hands each announcement to them, shared by every topic of one
// pipeline and by the handlers on their way.
class FeedShards {
public:
    explicit FeedShards(const boost::asio::any_io_executor& executor);

    struct Strands {
        boost::asio::any_io_executor handing;
        std::array<boost::asio::any_io_executor, feed_shard_count> shards;
    };
    const std::shared_ptr<const Strands>& strands() const { return strands_; }

private:
    std::shared_ptr<const Strands> strands_;
};

// The feed subscribers of one topic, by shard, in the order they were added.
class FeedFanout {
public:
    explicit FeedFanout(const FeedShards& shards);

    void add(std::uint64_t number, std::shared_ptr<FeedSender> feed, std::size_t shard);
    void remove(std::uint64_t number);
    // Hands the event to the subscribers registered now; returns without waiting for any of them.
    void publish(const FeedItem& item) const;

    std::size_t size() const { return size_; }
    // The shard for the next subscriber: the first with room, else one of those with the fewest.
    std::size_t next_shard() const;

private:
    using Members = std::vector<std::pair<std::uint64_t, std::shared_ptr<FeedSender>>>;
    using Shards = std::array<std::shared_ptr<const Members>, feed_shard_count>;

    void replace(std::size_t shard, std::shared_ptr<const Members> members);

    const FeedShards& shards_;
    // Replaced, never changed, when a subscriber comes or goes: a handler on its way keeps the members the
    // announcement was made to, and an announcement takes them all with one pointer.
    std::shared_ptr<const Shards> members_;
    std::size_t size_ = 0;
};

} // namespace varnel_server::captures::feed
