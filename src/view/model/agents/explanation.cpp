/*
 * Builds the picker's explanatory lines step by step, from the general note to the needs of single
 * agents, and returns as soon as the rest does not apply. Fields after that point stay empty,
 * which tells the caller to leave those lines out.
 */
#include "view/model/agents/explanation.hpp"

#include "view/model/agents/choice.hpp"

#include <fmt/format.h>

namespace varnel_desktop::view::model::agents {
namespace {

// The separator goes before each name once there is text: "A" and "B" give "A, B".
std::string names_of(const std::vector<const api::AgentChoice*>& agents) {
    std::string names;
    for (const api::AgentChoice* agent : agents) {
        if (!names.empty()) {
            names += ", ";
        }
        names += agent->name;
    }
    return names;
}

} // namespace

// The pointers refer into `settings.agents`, so the settings must outlive the result unchanged.
std::vector<const api::AgentChoice*> tried(const api::AgentSettings& settings) {
    std::vector<const api::AgentChoice*> found;
    for (const api::AgentChoice& agent : settings.agents) {
        if (agent.id == "hermes" || agent.id == "claude" || agent.id == "codex") {
            found.push_back(&agent);
        }
    }
    return found;
}

Explanation explain(const PickerState& state) {
    Explanation lines;
    if (!state.settings) {
        return lines;
    }
    const api::AgentSettings& settings = *state.settings;
    lines.note = state.conversation
                     ? settings.context
                     : std::string("Default for new threads. Existing threads keep their selection.");
    // A stored agent missing from the list has no detail to show, so the line stays empty.
    if (const api::AgentChoice* agent = stored_agent(settings); agent != nullptr && !agent->available) {
        lines.detail = agent->detail;
    }
    if (state.conversation || !settings.automatic) {
        return lines;
    }
    const auto agents = tried(settings);
    // Once an agent has been picked, `needs` stays empty even if other tried agents do not answer.
    if (settings.selection.agent != "none") {
        lines.automatic =
            fmt::format("Picked automatically: the first of these that answers ({}). Choose one to keep it.",
                        names_of(agents));
        return lines;
    }
    lines.automatic = fmt::format("No agent connected yet. Varnel uses the first of these that answers: {}. "
                                  "Captures are saved until then, and sent once one does.",
                                  names_of(agents));
    for (const api::AgentChoice* agent : agents) {
        if (!agent->available) {
            lines.needs.push_back(fmt::format("{}: {}", agent->name, agent->detail));
        }
    }
    return lines;
}

} // namespace varnel_desktop::view::model::agents
