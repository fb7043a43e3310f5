/*
 * Tracks loads and saves by number: a start method hands out a new generation, and the matching
 * finish method must bring it back. A result with an older number changes nothing and returns
 * false. Both finish methods return true on failure too, because the error has to be drawn.
 */
#include "view/model/agents/picker_state.hpp"

#include "view/model/agents/choice.hpp"

namespace varnel_desktop::view::model::agents {

std::optional<std::uint64_t> PickerState::start_load() {
    if (saving) {
        return std::nullopt;
    }
    busy = true;
    // Loads may overlap: if one gets 5 and the next 6, the answer to 5 is dropped.
    return ++generation;
}

bool PickerState::finish_load(std::uint64_t started, api::Result<api::AgentSettings> result) {
    if (started != generation) {
        return false;
    }
    busy = false;
    if (!result) {
        // The last good settings stay on screen under the new failure.
        error = std::move(result.error());
        return true;
    }
    // Equal settings leave the selects alone, so a periodic reload does not rebuild them under the user.
    if (!settings || *settings != *result) {
        dirty = true;
    }
    settings = std::move(*result);
    error.reset();
    return true;
}

std::optional<std::uint64_t> PickerState::start_save(const api::AgentSelection& selection) {
    // A choice the server made automatically is still sent when the user picks the same one, since
    // saving it is what ends the automatic mode.
    const bool kept_already = settings && !settings->automatic && settings->selection == selection;
    if (saving || kept_already) {
        dirty = true;
        return std::nullopt;
    }
    busy = true;
    saving = true;
    dirty = true;
    error.reset();
    return ++generation;
}

bool PickerState::finish_save(std::uint64_t started, const api::AgentSelection& saved,
                              const api::Result<void>& result) {
    if (started != generation) {
        return false;
    }
    busy = false;
    saving = false;
    // Set on failure as well, so the selects go back to the stored choice.
    dirty = true;
    if (!result) {
        error = result.error();
        return true;
    }
    // The agents and the rest are brought up to date by the next load.
    if (settings) {
        settings->selection = saved;
        settings->automatic = false;
    }
    return true;
}

bool PickerState::set_scope(std::optional<std::string> scope) {
    if (scope == conversation) {
        return false;
    }
    conversation = std::move(scope);
    // These settings belong to the old scope. Clearing `saving` lets the next `start_load`
    // through, and that load moves the generation past the old requests.
    settings.reset();
    saving = false;
    dirty = true;
    return true;
}

std::optional<state::NewThreads> PickerState::new_threads() const {
    if (conversation || !settings) {
        return std::nullopt;
    }
    if (settings->selection.agent == "none") {
        return state::NewThreads{};
    }
    if (const api::AgentChoice* agent = stored_agent(*settings)) {
        return state::NewThreads{agent->name, agent->available};
    }
    // An agent no longer listed has no name here, so its id stands in.
    return state::NewThreads{settings->selection.agent, false};
}

bool PickerState::agent_select_enabled() const {
    return settings && !saving;
}

bool PickerState::model_select_enabled() const {
    if (!agent_select_enabled()) {
        return false;
    }
    // `settings` is set at this point, as `agent_select_enabled` has tested it.
    const api::AgentChoice* agent = stored_agent(*settings);
    return agent != nullptr && agent->available;
}

std::string PickerState::placeholder() const {
    return busy ? "Checking\u2026" : "Unavailable";
}

} // namespace varnel_desktop::view::model::agents
