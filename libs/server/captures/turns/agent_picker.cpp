// Which agent takes a thread, the checks of which agents answer, and the agent picker's reads and changes.

#include "server/captures/turns/agent_picker.hpp"

#include "server/agents/agents.hpp"
#include "server/captures/core.hpp"
#include "server/captures/spawn.hpp"
#include "server/captures/stored.hpp"
#include "server/captures/turns/handoff_command.hpp"
#include "server/captures/turns/waiting_line.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <ranges>

namespace varnel_server::captures::turns {

namespace {

// Captures of the coding handoff never count as a thread's agent.
constexpr std::string_view handoff_destination = "handoff";

} // namespace

// The registry can be set once: the exchange succeeds while there is none, and a later call leaves
// the first in place and starts no check.
void AgentPicker::enable_agents(std::shared_ptr<agents::Agents> registry) const {
    std::shared_ptr<agents::Agents> none;
    if (core_.agents.compare_exchange_strong(none, std::move(registry))) {
        spawn(core_.executor(), check_agents_soon(core_.weak()));
    }
}

// Looks in three places and takes the first choice found: the thread's own, the agent of its
// newest capture that has one, and the default stored under the empty scope. An empty thread id
// goes straight to the default. None means that nobody has chosen anything yet.
Result<std::optional<agents::Selection>> AgentPicker::chosen(State& state, std::string_view thread_id) const {
    if (!thread_id.empty()) {
        auto own = stored(state.store->agent_selection(thread_id));
        // Returns in both cases: a store failure is passed on, and a choice of the thread's own
        // ends the search.
        if (!own || *own) {
            return own;
        }
        auto thread = stored(state.store->conversation(thread_id));
        if (!thread) {
            return std::unexpected(std::move(thread.error()));
        }
        if (*thread) {
            // Goes from the newest capture back. In a thread whose captures went to hermes and
            // then to the handoff, the last is skipped and hermes is found.
            for (const auto& capture : (*thread)->captures | std::views::reverse) {
                if (capture.destination && *capture.destination != handoff_destination) {
                    return agents::Selection{*capture.destination, capture.model.value_or("")};
                }
            }
        }
    }
    return stored(state.store->agent_selection(""));
}

// Fixes the agent on the capture and on its thread, so that a later change of choice does not move
// a message already on its way. Does nothing when no registry is set.
Result<void> AgentPicker::freeze_agent(State& state, std::string_view id) const {
    if (!core_.agents.load()) {
        return {};
    }
    auto capture = stored(state.store->get(id));
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    if (!*capture) {
        return std::unexpected(Error::of(Error::Kind::unknown_capture));
    }
    // A model that is present marks the capture as frozen, even when it is an empty string, so a
    // second call changes nothing.
    if ((*capture)->model) {
        return {};
    }
    auto selection = chosen(state, (*capture)->conversation_id);
    if (!selection) {
        return std::unexpected(std::move(selection.error()));
    }
    // Nothing chosen is no failure; the capture stays unfrozen, and `destination_for` will give
    // null for it.
    if (!*selection) {
        return {};
    }
    // Kept for the thread as well: its next capture then finds this choice in the first place
    // `chosen` looks, even after the default was changed.
    if (auto kept = stored(state.store->set_agent_selection((*capture)->conversation_id, **selection));
        !kept) {
        return kept;
    }
    return stored(state.store->freeze_agent(id, **selection));
}

// Without a registry this is the one fixed destination, which may be null. With one, null means
// that no agent is chosen yet, which callers must tell apart from an error.
Result<std::shared_ptr<traits::Destination>> AgentPicker::destination_for(State& state,
                                                                          std::string_view id) const {
    const auto registry = core_.agents.load();
    if (!registry) {
        return core_.destination;
    }
    auto capture = stored(state.store->get(id));
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    if (!*capture) {
        return std::unexpected(Error::of(Error::Kind::unknown_capture));
    }
    agents::Selection selection;
    // Both must be present for the capture's own choice to count. It then wins over whatever the
    // thread has chosen since.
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
    // The registry may refuse the selection; its own words are passed on as the message.
    auto destination = registry->destination(selection);
    if (!destination) {
        return std::unexpected(
            Error::with_message(Error::Kind::selection_refused, std::move(destination.error())));
    }
    return std::move(*destination);
}

// True when it is certain that nobody has chosen an agent for the capture. A store failure, an
// unknown capture, a frozen one and a handoff command all give false.
bool AgentPicker::agent_unpicked(State& state, std::string_view id) const {
    if (!core_.agents.load()) {
        return false;
    }
    const auto capture = state.store->get(id);
    if (!capture || !*capture || (*capture)->model || is_handoff_command(core_, **capture)) {
        return false;
    }
    const auto selection = chosen(state, (*capture)->conversation_id);
    return selection && !*selection;
}

std::shared_ptr<agents::Agents> AgentPicker::agents() const {
    return core_.agents.load();
}

// ---- Availability checks ----
namespace {

namespace asio = boost::asio;

// Sends what was saved for an agent that can now take it, as a step on the store's executor.
asio::awaitable<void> send_unconnected(const Captures& pipeline) {
    // The lock is taken and released within the step, so it is not held while the coroutine waits.
    // The reference is valid because both callers keep their handle in their own frame until this
    // ends.
    auto send = [&pipeline] {
        auto state = pipeline.lock();
        pipeline.waiting_line().send_unconnected(*state);
    };
    co_await pipeline.step(std::move(send));
}

// The registry is held for as long as its check runs.
// Every check ends by sending what was saved for an agent that can now take it.
asio::awaitable<agents::Catalog> catalog_of(Captures pipeline, std::shared_ptr<agents::Agents> registry) {
    auto catalog = co_await registry->catalog();
    co_await send_unconnected(pipeline);
    co_return catalog;
}

// The pipeline is taken by value: a check may outlive the handle it was started from.
asio::awaitable<void> check_to_pick(Captures pipeline, std::shared_ptr<agents::Agents> registry) {
    // When the registry's knowledge is not fresh, Hermes is asked first: if it answers, it is
    // noted as the first agent, saved captures are sent and the full catalog is not read. In the
    // other cases the full check runs, which does its own sending.
    if (!registry->is_fresh()) {
        const auto hermes = co_await registry->hermes_answers();
        if (hermes) {
            registry->note_first(agents::FirstAgent{"hermes", "Hermes"});
            co_await send_unconnected(pipeline);
            co_return;
        }
    }
    co_await pipeline.agent_picker().check_agents(std::move(registry));
}

} // namespace

// Not a coroutine itself: the handle is made during this call, so the awaitable returned does not
// refer back to this object.
asio::awaitable<agents::Catalog> AgentPicker::check_agents(std::shared_ptr<agents::Agents> registry) const {
    return catalog_of(core_.handle(), std::move(registry));
}

asio::awaitable<void> AgentPicker::check_agents_to_pick(std::shared_ptr<agents::Agents> registry) const {
    return check_to_pick(core_.handle(), std::move(registry));
}

// Takes a weak handle so that a check waiting to start does not keep the pipeline alive. Once
// upgraded, the handle is held until the check ends; with the pipeline gone or no registry set,
// nothing happens.
asio::awaitable<void> AgentPicker::check_agents_soon(WeakCaptures weak) {
    const auto pipeline = weak.upgrade();
    if (!pipeline) {
        co_return;
    }
    if (auto registry = pipeline->agent_picker().agents()) {
        co_await pipeline->agent_picker().check_agents(std::move(registry));
    }
}

// As `check_agents_soon`, but by the shorter route that may stop at the first agent that answers.
asio::awaitable<void> AgentPicker::check_agents_to_pick_soon(WeakCaptures weak) {
    const auto pipeline = weak.upgrade();
    if (!pipeline) {
        co_return;
    }
    if (auto registry = pipeline->agent_picker().agents()) {
        co_await pipeline->agent_picker().check_agents_to_pick(std::move(registry));
    }
}

// Waits out the delay with just the weak handle, so a pending check does not hold up the
// pipeline's end. The pipeline is upgraded after the wait and may be gone by then.
asio::awaitable<void> AgentPicker::agent_check(std::chrono::milliseconds delay, WeakCaptures weak) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    const auto pipeline = weak.upgrade();
    if (!pipeline) {
        co_return;
    }
    {
        // Cleared before the check, so that the check may schedule the next one.
        auto state = pipeline->lock();
        state->waiting.agent_check = false;
    }
    if (auto registry = pipeline->agent_picker().agents()) {
        registry->check_again();
        co_await pipeline->agent_picker().check_agents(std::move(registry));
    }
}

// ---- The agent picker's reads and changes ----
namespace {

constexpr std::string_view disabled_reading = "Agent selection is disabled on this test/local-only server";
constexpr std::string_view disabled_storing = "Agent selection is disabled on this server";
constexpr std::string_view unknown_agent = "Unknown agent";
constexpr std::string_view unknown_model =
    "This model is not available for the selected agent. Refresh the list.";

// The sentence becomes the error's message.
Error refused(std::string_view sentence) {
    return Error::with_message(Error::Kind::selection_refused, std::string(sentence));
}

// The choice is refused unless the catalog lists its agent as available with the model asked for.
[[nodiscard]] Result<void> offered(const agents::Catalog& catalog, const agents::Selection& selection) {
    // The order decides which reason is given: an agent not in the catalog, then one that is
    // unavailable, with the catalog's own detail, then a model it does not have.
    const auto row = std::find_if(catalog.begin(), catalog.end(),
                                  [&](const agents::Agent& agent) { return agent.id == selection.agent; });
    if (row == catalog.end()) {
        return std::unexpected(refused(unknown_agent));
    }
    if (!row->available) {
        return std::unexpected(refused(row->detail));
    }
    // An empty model names none in particular and is accepted from any available agent: hermes
    // with "" passes even if its list of models is empty.
    if (!selection.model.empty() &&
        std::none_of(row->models.begin(), row->models.end(),
                     [&](const Model& model) { return model.id == selection.model; })) {
        return std::unexpected(refused(unknown_model));
    }
    return {};
}

// The lock is never held where the coroutine suspends or ends. The catalog was just read: what it found
// may send the captures saved while no agent was connected.
[[nodiscard]] Result<std::optional<agents::Selection>> chosen_for(const Captures& pipeline,
                                                                  std::string_view scope) {
    // Sending and reading share one hold of the lock, so the choice returned is the one in force
    // right after the saved captures were looked at.
    auto state = pipeline.lock();
    pipeline.waiting_line().send_unconnected(*state);
    return pipeline.agent_picker().chosen(*state, scope);
}

// Under the state lock: a thread's choice only for a thread the store has.
[[nodiscard]] Result<void> stored_for(const Captures& pipeline, std::string_view scope,
                                      const agents::Selection& selection) {
    auto state = pipeline.lock();
    // The empty scope stands for the default choice and has no thread to look up.
    if (!scope.empty()) {
        auto thread = state->store->conversation(scope);
        if (!thread) {
            return std::unexpected(Error::store(std::move(thread.error())));
        }
        if (!*thread) {
            return std::unexpected(Error::of(Error::Kind::unknown_conversation));
        }
    }
    if (auto stored = state->store->set_agent_selection(scope, selection); !stored) {
        return std::unexpected(Error::store(std::move(stored.error())));
    }
    // Captures saved while no agent was connected go now if the choice can take them.
    pipeline.waiting_line().send_unconnected(*state);
    return {};
}

// The pipeline is taken by value: the operation may outlive the handle it was called on.
[[nodiscard]] asio::awaitable<Result<agents::Settings>> read_settings(Captures pipeline, std::string scope) {
    // Held in a local for the whole operation, as it is used again after the waits.
    const auto registry = pipeline.agent_picker().agents();
    if (!registry) {
        co_return std::unexpected(refused(disabled_reading));
    }
    // The catalog is awaited before the step that takes the lock, so a slow agent does not hold up
    // other work on the state.
    auto catalog = co_await registry->catalog();
    auto choice = [&pipeline, &scope] { return chosen_for(pipeline, scope); };
    auto found = co_await pipeline.step(std::move(choice));
    if (!found) {
        co_return std::unexpected(std::move(found.error()));
    }
    auto& chosen = *found;
    agents::Settings settings;
    // With nothing chosen, the settings are marked automatic and show the agent the registry would
    // take by itself, or the empty selection when it has none.
    settings.automatic = !chosen;
    settings.selection =
        chosen ? std::move(*chosen) : registry->automatic().value_or(agents::Selection::none());
    settings.agents = std::move(catalog);
    settings.context = std::string(agents::context_note);
    co_return settings;
}

// Checks the choice against a catalog read for this request before it is stored, so a refused
// choice leaves the old one in place.
[[nodiscard]] asio::awaitable<Result<void>> store_selection(Captures pipeline, std::string scope,
                                                            agents::Selection selection) {
    const auto registry = pipeline.agent_picker().agents();
    if (!registry) {
        co_return std::unexpected(refused(disabled_storing));
    }
    const auto catalog = co_await registry->catalog();
    if (auto checked = offered(catalog, selection); !checked) {
        co_return checked;
    }
    // Refers to this coroutine's parameters, which stay valid while it waits for the step. The
    // thread is looked up inside the step, since it may have been deleted while the catalog was
    // read.
    auto store = [&] { return stored_for(pipeline, scope, selection); };
    co_return co_await pipeline.step(std::move(store));
}

} // namespace

asio::awaitable<Result<agents::Settings>> AgentPicker::agent_settings(std::string scope) const {
    return read_settings(core_.handle(), std::move(scope));
}

// The scope is a thread's id, or empty for the default choice. As with `agent_settings`, the
// awaitable holds its own handle and arguments.
asio::awaitable<Result<void>> AgentPicker::set_agent_selection(std::string scope,
                                                               agents::Selection selection) const {
    return store_selection(core_.handle(), std::move(scope), std::move(selection));
}

} // namespace varnel_server::captures::turns
