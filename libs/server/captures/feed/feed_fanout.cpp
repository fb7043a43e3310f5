#include "server/captures/feed/feed_fanout.hpp"

#include "server/captures/feed/feed_channel.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace varnel_server::captures::feed {

namespace asio = boost::asio;

FeedShards::FeedShards(const asio::any_io_executor& executor) {
    auto strands = std::make_shared<Strands>();
    strands->handing = asio::make_strand(executor);
    for (auto& strand : strands->shards) {
        strand = asio::make_strand(executor);
    }
    strands_ = std::move(strands);
}

FeedFanout::FeedFanout(const FeedShards& shards) : shards_(shards) {
    auto members = std::make_shared<Shards>();
    for (auto& shard : *members) {
        shard = std::make_shared<const Members>();
    }
    members_ = std::move(members);
}

void FeedFanout::add(std::uint64_t number, std::shared_ptr<FeedSender> feed, std::size_t shard) {
    auto joined = std::make_shared<Members>(*(*members_)[shard]);
    joined->emplace_back(number, std::move(feed));
    replace(shard, std::move(joined));
    ++size_;
}

void FeedFanout::remove(std::uint64_t number) {
    for (std::size_t shard = 0; shard < members_->size(); ++shard) {
        const Members& before = *(*members_)[shard];
        const auto found = std::ranges::find(before, number, &Members::value_type::first);
        if (found == before.end()) {
            continue;
        }
        auto left = std::make_shared<Members>(before);
        left->erase(left->begin() + (found - before.begin()));
        replace(shard, std::move(left));
        --size_;
        return;
    }
}

void FeedFanout::replace(std::size_t shard, std::shared_ptr<const Members> members) {
    auto shards = std::make_shared<Shards>(*members_);
    (*shards)[shard] = std::move(members);
    members_ = std::move(shards);
}

// The announcing thread wakes one of the runtime's threads, not one for each shard, and goes on. That one
// posts the shards' handlers, each waking a thread of its own, so they start side by side: deferred instead,
// each thread that took one woke the next only then, and the last shards started one thread's wake-up after
// another (a fifth of a millisecond each on a virtual machine). The handing strand keeps the announcements in
// order on their way to the shards.
void FeedFanout::publish(const FeedItem& item) const {
    asio::post(shards_.strands()->handing, [strands = shards_.strands(), members = members_, item] {
        for (std::size_t shard = 0; shard < members->size(); ++shard) {
            if ((*members)[shard]->empty()) {
                continue;
            }
            asio::post(strands->shards[shard], [members = (*members)[shard], item] {
                for (const auto& [number, feed] : *members) {
                    feed->deliver(item);
                }
            });
        }
    });
}

std::size_t FeedFanout::next_shard() const {
    const Shards& shards = *members_;
    const auto with_room =
        std::ranges::find_if(shards, [](const auto& members) { return members->size() < feed_shard_size; });
    const auto chosen = with_room != shards.end()
                            ? with_room
                            : std::ranges::min_element(
                                  shards, [](const auto& a, const auto& b) { return a->size() < b->size(); });
    return static_cast<std::size_t>(chosen - shards.begin());
}

} // namespace varnel_server::captures::feed
