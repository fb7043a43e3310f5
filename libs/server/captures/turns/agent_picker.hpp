#pragma once
// Which agent takes a thread, with an agent registry (the "hermes" and "no-agent" destinations): a thread's
// own choice, else the agent it used last, else the default; the checks of which agents answer; and the
// agent picker's reads and changes of the choice.

#include "server/agents/agents.hpp"
#include "server/agents/catalog.hpp"
#include "server/agents/selection.hpp"
#include "server/captures/error.hpp"
#include "server/worker_interfaces.hpp"

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::captures {

struct Core;
struct State;
class WeakCaptures;
} // namespace varnel_server::captures

namespace varnel_server::captures::turns {

class AgentPicker {
public:
    explicit AgentPicker(Core& core) : core_(core) {}

    // Installs the registry and checks the agents soon after; the first one installed stays and a later one
    // is dropped unused.
    void enable_agents(std::shared_ptr<agents::Agents> registry) const;
    // The registry; none without one. Read without the state lock.
    std::shared_ptr<agents::Agents> agents() const;
    // The thread's agent: its own choice, else the agent it used last, else the default; for the empty
    // thread id, the default.
    [[nodiscard]] Result<std::optional<agents::Selection>> chosen(State& state,
                                                                  std::string_view thread_id) const;
    // Fixes on a capture not yet frozen the agent its thread has chosen, and keeps it as the thread's own.
    [[nodiscard]] Result<void> freeze_agent(State& state, std::string_view id) const;
    // What runs the capture's turn: its frozen agent, else its thread's; without a registry the fixed
    // destination. None when nothing is chosen.
    [[nodiscard]] Result<std::shared_ptr<traits::Destination>> destination_for(State& state,
                                                                               std::string_view id) const;
    // Whether the capture still needs an agent found for it: a registry is installed, the capture is not
    // frozen and its thread has chosen none. Any failure reads as false.
    bool agent_unpicked(State& state, std::string_view id) const;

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

    // The agents with their availability, and the agent and model of a thread or, for the empty scope, of
    // new threads: the stored choice, else the automatic one.
    [[nodiscard]] boost::asio::awaitable<Result<agents::Settings>> agent_settings(std::string scope) const;
    // Stores a choice of an available agent and one of its models (empty: its default) for the scope.
    [[nodiscard]] boost::asio::awaitable<Result<void>> set_agent_selection(std::string scope,
                                                                           agents::Selection selection) const;

private:
    Core& core_;
};

} // namespace varnel_server::captures::turns
