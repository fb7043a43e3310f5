/*
 * Turns the loaded agent settings into the entries of the two selects, and a picked value back
 * into the selection to save. Nothing is kept between calls. A pick is checked against the
 * settings passed with it and not against the entries built earlier, so an entry drawn from older
 * settings can still be refused.
 */
#include "view/model/agents/choice.hpp"

#include "common/text.hpp"

#include <algorithm>

namespace varnel_desktop::view::model::agents {
namespace {

constexpr std::string_view unavailable = " (unavailable)";

// With duplicate values the first entry wins.
std::optional<std::size_t> index_of(const std::vector<Choice>& entries, std::string_view value) {
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const Choice& entry) { return entry.value == value; });
    if (found == entries.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - entries.begin());
}

Select agent_select(const api::AgentSettings& settings) {
    Select select;
    for (const api::AgentChoice& agent : settings.agents) {
        select.entries.push_back({agent.id,
                                  agent.available ? agent.name : agent.name + std::string(unavailable),
                                  !agent.available});
    }
    // A stored agent that is not listed gets its own disabled entry before the index is looked up,
    // so an agent select built here has a selected entry. A stored "x" without a listing shows as
    // "x (unavailable)", while "none" shows as "No agent connected".
    const std::string& stored = settings.selection.agent;
    if (!index_of(select.entries, stored)) {
        select.entries.push_back(
            {stored, stored == "none" ? std::string("No agent connected") : stored + std::string(unavailable),
             true});
    }
    select.selected = index_of(select.entries, stored);
    return select;
}

Select model_select(const api::AgentSettings& settings) {
    Select select;
    const api::AgentChoice* agent = stored_agent(settings);
    std::string default_label = "Agent default";
    if (agent != nullptr) {
        // A model with an empty id only names the agent's default. It lends its label to the first
        // entry and is skipped in the loop below, otherwise two entries would share the value "".
        const auto own = std::find_if(agent->models.begin(), agent->models.end(),
                                      [](const api::AgentModel& model) { return model.id.empty(); });
        if (own != agent->models.end()) {
            default_label = own->name;
        }
    }
    select.entries.push_back({"", default_label, false});
    if (agent != nullptr) {
        for (const api::AgentModel& model : agent->models) {
            if (!model.id.empty()) {
                select.entries.push_back({model.id, model.name, false});
            }
        }
    }
    // An empty stored model matches the default entry above, so only a non-empty id can be
    // appended here.
    const std::string& stored = settings.selection.model;
    if (!index_of(select.entries, stored)) {
        select.entries.push_back({stored, stored + std::string(unavailable), true});
    }
    select.selected = index_of(select.entries, stored);
    return select;
}

// The pointer refers into `settings.agents` and holds only while those settings live and their
// list is unchanged.
const api::AgentChoice* agent_with(const api::AgentSettings& settings, std::string_view id) {
    const auto found = std::find_if(settings.agents.begin(), settings.agents.end(),
                                    [&](const api::AgentChoice& agent) { return agent.id == id; });
    return found == settings.agents.end() ? nullptr : &*found;
}

} // namespace

bool Choice::matches(std::string_view query) const {
    return varnel::text::to_lower(label).find(varnel::text::to_lower(query)) != std::string::npos;
}

Selects sync_selects(const std::optional<api::AgentSettings>& settings) {
    if (!settings) {
        return {};
    }
    return {agent_select(*settings), model_select(*settings)};
}

const api::AgentChoice* stored_agent(const api::AgentSettings& settings) {
    return agent_with(settings, settings.selection.agent);
}

std::optional<api::AgentSelection> agent_chosen(const std::optional<api::AgentSettings>& settings,
                                                std::string_view value) {
    if (!settings) {
        return std::nullopt;
    }
    // The entry appended for an unlisted stored agent has no match in `settings.agents`, so
    // picking it ends here and saves nothing.
    const api::AgentChoice* agent = agent_with(*settings, value);
    if (agent == nullptr || !agent->available) {
        return std::nullopt;
    }
    // A new agent always starts on its own default model.
    return api::AgentSelection{agent->id, ""};
}

std::optional<api::AgentSelection> model_chosen(const std::optional<api::AgentSettings>& settings,
                                                std::string_view value) {
    if (!settings) {
        return std::nullopt;
    }
    const api::AgentChoice* agent = stored_agent(*settings);
    if (agent == nullptr || !agent->available) {
        return std::nullopt;
    }
    // The empty value passes even when the agent lists no model with an empty id, because the
    // default entry is offered regardless. A stored model the agent has dropped is refused.
    const bool offered =
        value.empty() || std::any_of(agent->models.begin(), agent->models.end(),
                                     [&](const api::AgentModel& model) { return model.id == value; });
    if (!offered) {
        return std::nullopt;
    }
    return api::AgentSelection{agent->id, std::string(value)};
}

} // namespace varnel_desktop::view::model::agents
