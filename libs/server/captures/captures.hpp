#pragma once
// The capture pipeline's one handle: the store and everything the server knows of recordings, threads and
// agent turns, behind one lock. HTTP handlers, the start-up and the pipeline's tasks reach the store only
// through it. Copies share the pipeline; a weak handle does not keep it alive.

#include "common/async/async_mutex.hpp"
#include "common/async/notify.hpp"
#include "common/log.hpp"
#include "server/agents/catalog.hpp"
#include "server/captures/error.hpp"
#include "server/limits.hpp"
#include "server/store/store.hpp"
#include "server/traits.hpp"
#include "server/wire.hpp"

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel_server::agents {
class Agents;
}

namespace varnel_server::captures {

// How a device request came here, from its route headers.
struct Routes {
    wire::CaptureRoute route = wire::CaptureRoute::direct;
    std::optional<wire::CaptureRoute> client_route;
    std::optional<std::string> client;
};

// One kind of announcement and the callbacks that receive it, in the order they were added. Callbacks run
// under the state lock and must not block.
template <typename Record> class Topic {
public:
    using Callback = std::function<void(const Record&)>;

    void add(std::uint64_t number, Callback callback) { entries_.emplace_back(number, std::move(callback)); }
    void remove(std::uint64_t number) {
        std::erase_if(entries_, [number](const auto& entry) { return entry.first == number; });
    }
    void publish(const Record& record) const {
        for (const auto& [number, callback] : entries_) {
            callback(record);
        }
    }

private:
    std::vector<std::pair<std::uint64_t, Callback>> entries_;
};

struct Listeners {
    Topic<wire::Capture> captures;
    Topic<wire::ConversationChange> conversations;
    Topic<wire::AgentActivity> activity;

    // The number of the next listener.
    std::uint64_t add() { return next_++; }

private:
    std::uint64_t next_ = 0;
};

// Everything behind the state lock.
struct State {
    explicit State(store::Store store) : store(std::move(store)) {}

    store::Store store;
    Listeners listeners;

    Result<void> set_routes(std::string_view id, const Routes& routes);
    // Announces the thread's archived mark and title to the thread-change listeners.
    Result<void> notify_conversation(std::string_view thread_id);
    // Announces the stored capture; a capture that is not stored announces nothing.
    Result<void> notify(std::string_view id);
    // "unknown conversation" for a thread without captures.
    Result<void> archive(std::string_view thread_id, bool archived);
    // A capture in which nothing was heard is announced as discarded, with no partial text.
    void announce(const wire::Capture& capture);
};

struct Inner {
    Inner(store::Store store, std::shared_ptr<traits::Stt> stt,
          std::shared_ptr<traits::Destination> destination, std::shared_ptr<traits::TitleMaker> titles,
          std::shared_ptr<traits::Cleaner> cleaner, Timings timings)
        : state(std::move(store)), destination(std::move(destination)), titles(std::move(titles)),
          cleaner(std::move(cleaner)), stt(std::move(stt)), timings(timings) {}

    std::mutex state_mutex;
    State state;
    // Serialises the hand-off of a turn, the agent checks and coding hand-off launches.
    varnel::async::AsyncMutex gate;
    // Woken when a reply is stored or a capture is cancelled; waiters re-check what they wait for.
    varnel::async::Notify changed;
    std::shared_ptr<traits::Destination> destination; // the fixed destination, or none
    std::shared_ptr<traits::TitleMaker> titles;
    std::shared_ptr<traits::Cleaner> cleaner;
    std::shared_ptr<traits::Stt> stt;
    std::atomic<std::uint64_t> sessions{1};
    std::atomic<std::shared_ptr<agents::Agents>> agents; // set once, by enable_agents
    const Timings timings;
};

class WeakCaptures;

class Captures {
public:
    // The state behind the lock, for as long as this is held.
    class Locked {
    public:
        State* operator->() const { return state_; }
        State& operator*() const { return *state_; }

    private:
        friend class Captures;
        Locked(std::mutex& mutex, State& state) : lock_(mutex), state_(&state) {}
        std::unique_lock<std::mutex> lock_;
        State* state_;
    };

    static Captures create(store::Store store, std::shared_ptr<traits::Stt> stt,
                           std::shared_ptr<traits::Destination> destination,
                           std::shared_ptr<traits::TitleMaker> titles,
                           std::shared_ptr<traits::Cleaner> cleaner, Timings timings);

    // Never held across a wait. A holder that threw left the state as it was; the next one takes it so.
    Locked lock() const { return Locked(inner_->state_mutex, inner_->state); }
    WeakCaptures downgrade() const;

    // The function's result on the store, computed under the state lock.
    template <typename F> auto with_store(F&& f) const {
        auto state = lock();
        return std::forward<F>(f)(state->store);
    }

    const Timings& timings() const { return inner_->timings; }

    // ---- Agent choice, with an agent registry (the "hermes" and "no-agent" destinations) ----

    // Installs the registry; the first one installed stays and a later one is dropped unused.
    void enable_agents(std::shared_ptr<agents::Agents> registry) const;
    // The registry; none without one. Read without the state lock.
    std::shared_ptr<agents::Agents> agents() const { return inner_->agents.load(); }
    // The thread's agent: its own choice, else the agent it used last, else the default; for the empty
    // thread id, the default.
    Result<std::optional<agents::Selection>> chosen(State& state, std::string_view thread_id) const;
    // Fixes on a capture not yet frozen the agent its thread has chosen, and keeps it as the thread's own.
    Result<void> freeze_agent(State& state, std::string_view id) const;
    // What runs the capture's turn: its frozen agent, else its thread's; without a registry the fixed
    // destination. None when nothing is chosen.
    Result<std::shared_ptr<traits::Destination>> destination_for(State& state, std::string_view id) const;
    // Whether the capture still needs an agent found for it: a registry is installed, the capture is not
    // frozen and its thread has chosen none. Any failure reads as false.
    bool agent_unpicked(State& state, std::string_view id) const;

    // ---- Agent availability checks ----

    // Asks the registry which agents answer (its list while it is fresh, else every agent again).
    boost::asio::awaitable<agents::Catalog> check_agents(std::shared_ptr<agents::Agents> registry) const;
    // The quicker check for a thread that has no agent: when the list is stale, Hermes alone is asked first,
    // since it comes first in the automatic choice; the other agents only when it does not answer.
    boost::asio::awaitable<void> check_agents_to_pick(std::shared_ptr<agents::Agents> registry) const;
    // Task bodies that keep only a weak handle and end once the pipeline is gone: a check soon after the
    // registry is installed or a capture kept for an agent is sent again; the quicker check when a recording
    // starts in a thread without an agent; and the check `delay` after captures were kept for an agent,
    // which asks every agent again.
    static boost::asio::awaitable<void> check_agents_soon(WeakCaptures pipeline);
    static boost::asio::awaitable<void> check_agents_to_pick_soon(WeakCaptures pipeline);
    static boost::asio::awaitable<void> agent_check(std::chrono::milliseconds delay, WeakCaptures pipeline);

    // ---- Agent settings: the agent picker's reads and changes ----

    // The agents with their availability, and the agent and model of a thread or, for the empty scope, of
    // new threads: the stored choice, else the automatic one.
    boost::asio::awaitable<Result<agents::Settings>> agent_settings(std::string scope) const;
    // Stores a choice of an available agent and one of its models (empty: its default) for the scope.
    boost::asio::awaitable<Result<void>> set_agent_selection(std::string scope,
                                                             agents::Selection selection) const;

private:
    friend class WeakCaptures;
    explicit Captures(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

    std::shared_ptr<Inner> inner_;
};

class WeakCaptures {
public:
    WeakCaptures() = default;
    // None once the last handle is gone.
    std::optional<Captures> upgrade() const;

private:
    friend class Captures;
    explicit WeakCaptures(std::weak_ptr<Inner> inner) : inner_(std::move(inner)) {}
    std::weak_ptr<Inner> inner_;
};

// The first 8 bytes of an id, when they end on a character boundary; else the whole id.
std::string short_id(std::string_view id);

// The DEBUG span `capture` (target `captures`) under which one capture's work logs.
varnel::log::Span capture_span(std::string_view id);

} // namespace varnel_server::captures
