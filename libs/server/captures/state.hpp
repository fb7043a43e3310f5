#pragma once
// Everything behind the pipeline's state lock: the listeners of its announcements, the recordings open or
// being finalized, the clean-ups in flight, the threads' job queues, the turns in progress, the recent
// approval decisions and the waiting line's own state; and, beside them, the way to the store, whose calls
// let the lock go (store_access.hpp). No lock of its own: whoever holds a `State&` holds the lock.

#include "common/async/shared_result.hpp"
#include "server/captures/approval_texts.hpp"
#include "server/captures/arrival.hpp"
#include "server/captures/delayed.hpp"
#include "server/captures/error.hpp"
#include "server/captures/feed/feed_fanout.hpp"
#include "server/captures/feed/feed_item.hpp"
#include "server/captures/job_queues.hpp"
#include "server/captures/recording/recording.hpp"
#include "server/captures/store_access.hpp"
#include "server/captures/work.hpp"
#include "server/wire.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel_server::captures {

// One kind of announcement and who receives it, in the order they were added: callbacks, which get the
// record under the state lock and must not block, and feed subscribers, which get its stream event, made
// once for all of them and handed on without waiting for any.
template <typename Record> class Topic {
public:
    using Callback = std::function<void(const Record&)>;

    explicit Topic(const feed::FeedShards& shards) : feeds_(shards) {}

    void add(std::uint64_t number, Callback callback) { entries_.emplace_back(number, std::move(callback)); }
    void add(std::uint64_t number, std::shared_ptr<feed::FeedSender> feed, std::size_t shard) {
        feeds_.add(number, std::move(feed), shard);
    }
    void remove(std::uint64_t number) {
        std::erase_if(entries_, [number](const auto& entry) { return entry.first == number; });
        feeds_.remove(number);
    }
    void publish(const Record& record) const {
        for (const auto& [number, callback] : entries_) {
            callback(record);
        }
        if (feeds_.size() > 0) {
            feeds_.publish(feed::feed_item(record));
        }
    }
    // The feed subscribers registered.
    std::size_t feeds() const { return feeds_.size(); }
    // The shard for the next feed subscriber.
    std::size_t feed_shard() const { return feeds_.next_shard(); }

private:
    std::vector<std::pair<std::uint64_t, Callback>> entries_;
    feed::FeedFanout feeds_;
};

// Every feed subscriber is registered for all three topics, in the same shard.
struct Listeners {
    explicit Listeners(const boost::asio::any_io_executor& executor) : shards(executor) {}
    Listeners(const Listeners&) = delete;
    Listeners& operator=(const Listeners&) = delete;

    feed::FeedShards shards;
    Topic<wire::Capture> captures{shards};
    Topic<wire::ConversationChange> conversations{shards};
    Topic<wire::AgentActivity> activity{shards};

    // The number of the next listener.
    std::uint64_t add() { return next_++; }

private:
    std::uint64_t next_ = 0;
};

// Completes when a capture's clean-up has finished; every hand-off of the capture waits for it.
using CleanupDone = varnel::async::SharedResult<bool>;

// A transcript clean-up in flight. A newer clean-up of the same capture replaces the entry, and the older
// one's result no longer counts.
struct Cleaning {
    CleanupDone done;
    std::uint64_t number = 0;
};

// The waiting line's own state: the one waiting capture being sent again, what it showed while it waited, and
// the timers of the next retry and of the next look for a connected agent.
struct Waiting {
    std::optional<std::string> sending; // the waiting capture being sent again right now
    std::optional<std::string> reply;   // its reply while it waited, put back when the attempt fails
    std::optional<std::string> reply_compact;
    bool agent_check = false;  // a look for a connected agent is scheduled
    std::uint64_t retries = 0; // retries scheduled since the line was last empty or released
    std::optional<Delayed> retry;
};

struct State {
    State(store::Store store, std::mutex& lock, boost::asio::thread_pool* store_thread,
          const boost::asio::any_io_executor& runtime)
        : store(std::move(store), lock, store_thread, runtime), listeners(runtime) {}

    StoreAccess store;
    Listeners listeners;
    std::map<std::string, recording::Live, std::less<>> live; // recordings open or being finalized
    std::map<std::string, recording::Discarded, std::less<>> discarded;
    std::map<std::string, Cleaning, std::less<>> cleaning;
    JobQueues jobs;
    std::map<std::string, Work, std::less<>> works; // turns in progress, by capture id
    approvals::Decided decided;
    Waiting waiting;
    std::uint64_t cleanups = 0; // numbers the clean-ups

    // Deletes a capture in which nothing was heard, with its audio, and remembers it for a late end.
    [[nodiscard]] Result<void> discard(std::string_view id);
    // Whether the recording is open: receiving audio, not yet being finalized.
    bool is_open(std::string_view id) const;
    // Whether the capture was left recording or finalizing by an earlier run: it is stored so, and nothing
    // here records or finalizes it.
    [[nodiscard]] Result<bool> needs_recovery(std::string_view id);
    // Nothing when the capture may be transcribed again from its audio, else the error saying why not.
    [[nodiscard]] Result<void> can_retranscribe(std::string_view id);

    [[nodiscard]] Result<void> set_arrival(std::string_view id, const Arrival& arrival);
    // Announces the thread's archived mark and title to the thread-change listeners.
    [[nodiscard]] Result<void> notify_conversation(std::string_view thread_id);
    // Announces the stored capture; a capture that is not stored announces nothing.
    [[nodiscard]] Result<void> notify(std::string_view id);
    // "unknown conversation" for a thread without captures.
    [[nodiscard]] Result<void> archive(std::string_view thread_id, bool archived);
    // A capture in which nothing was heard is announced as discarded, with no partial text.
    void announce(const wire::Capture& capture);
    // The thread's turn that is not cancelled and can be steered, the latest started.
    std::optional<RunningTurn> running_turn(std::string_view thread_id) const;
    // Every turn in progress that is not cancelled, as the feed shows it.
    std::vector<wire::AgentActivity> activities() const;
};

} // namespace varnel_server::captures
