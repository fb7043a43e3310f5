/*
 * Decides which agent and model a capture goes to when the pipeline has an agent registry. One
 * lookup finds the choice for a thread; freezing writes that choice onto the capture, and picking
 * a destination prefers what was frozen over a fresh lookup. Without a registry nothing is frozen
 * and the pipeline's one fixed destination serves all captures. The methods that take a State work
 * on the caller's, which it gets by locking the pipeline.
 */
#include "server/agents/registry.hpp"
#include "server/captures/captures.hpp"
#include "server/captures/spawn.hpp"
#include "server/captures/stored.hpp"

#include <ranges>

namespace varnel_server::captures {
namespace {

// Captures of the coding handoff never count as a thread's agent.
constexpr std::string_view handoff_destination = "handoff";

} // namespace

// The exchange succeeds only while no registry is set, so a second call changes nothing and starts
// no check. The first check runs with a weak handle, so waiting for it does not keep the pipeline
// alive.
void Captures::enable_agents(std::shared_ptr<agents::Agents> registry) const {
    std::shared_ptr<agents::Agents> none;
    if (inner_->agents.compare_exchange_strong(none, std::move(registry))) {
        spawn(executor(), check_agents_soon(downgrade()));
    }
}

// Looks in three places: the thread's own stored choice, the agent its captures last used, then
// the default stored under the empty scope. An empty result without an error means nobody has
// chosen yet.
Result<std::optional<agents::Selection>> Captures::chosen(State& state, std::string_view thread_id) const {
    if (!thread_id.empty()) {
        auto own = stored(state.store.agent_selection(thread_id));
        // A store error ends the search as well, so a failed read is not taken for "no choice".
        if (!own || *own) {
            return own;
        }
        auto thread = stored(state.store.conversation(thread_id));
        if (!thread) {
            return std::unexpected(std::move(thread.error()));
        }
        if (*thread) {
            // Walks from the last capture back. With destinations "hermes" then "handoff", the
            // handoff is passed over and "hermes" is taken, with an empty model if that capture
            // has none.
            for (const auto& capture : (*thread)->captures | std::views::reverse) {
                if (capture.destination && *capture.destination != handoff_destination) {
                    return agents::Selection{*capture.destination, capture.model.value_or("")};
                }
            }
        }
    }
    return stored(state.store.agent_selection(""));
}

// Fixes the choice on the capture so that later changes of the thread's or default choice do not
// move it. With no choice yet it succeeds and leaves the capture open.
Result<void> Captures::freeze_agent(State& state, std::string_view id) const {
    if (!agents()) {
        return {};
    }
    auto capture = stored(state.store.get(id));
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    if (!*capture) {
        return std::unexpected(Error::of(Error::Kind::unknown_capture));
    }
    // A set model marks a capture as frozen, even when its text is empty.
    if ((*capture)->model) {
        return {};
    }
    auto selection = chosen(state, (*capture)->conversation_id);
    if (!selection) {
        return std::unexpected(std::move(selection.error()));
    }
    if (!*selection) {
        return {};
    }
    // The thread is written first: if freezing the capture then fails, it still has no model, and
    // another call finds the thread's choice and tries again.
    if (auto kept = stored(state.store.set_agent_selection((*capture)->conversation_id, **selection));
        !kept) {
        return kept;
    }
    return stored(state.store.freeze_agent(id, **selection));
}

// A null destination without an error means that no agent is chosen yet; callers must tell it from
// a failure.
Result<std::shared_ptr<traits::Destination>> Captures::destination_for(State& state,
                                                                       std::string_view id) const {
    const auto registry = agents();
    if (!registry) {
        return inner_->destination;
    }
    auto capture = stored(state.store.get(id));
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    if (!*capture) {
        return std::unexpected(Error::of(Error::Kind::unknown_capture));
    }
    agents::Selection selection;
    if ((*capture)->destination && (*capture)->model) {
        selection = {*(*capture)->destination, *(*capture)->model};
    } else {
        auto found = chosen(state, (*capture)->conversation_id);
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        if (!*found) {
            return nullptr;
        }
        selection = std::move(**found);
    }
    auto destination = registry->destination(selection);
    if (!destination) {
        return std::unexpected(
            Error::with_message(Error::Kind::selection_refused, std::move(destination.error())));
    }
    return std::move(*destination);
}

// A store failure or an unknown capture answers false, so true means that the lookup worked and
// found no choice.
bool Captures::agent_unpicked(State& state, std::string_view id) const {
    if (!agents()) {
        return false;
    }
    const auto capture = state.store.get(id);
    if (!capture || !*capture || (*capture)->model) {
        return false;
    }
    const auto selection = chosen(state, (*capture)->conversation_id);
    return selection && !*selection;
}

} // namespace varnel_server::captures
