#pragma once
// The entries of the agent picker's two selects, rebuilt from the settings the server gave: one entry per
// agent in the server's order, and the chosen agent's default and models. What is stored but no longer
// offered stays visible as the current choice, marked unavailable, and cannot be chosen again.
//
// Usage:
//     const Selects selects = sync_selects(state.settings);
//     if (auto save = agent_chosen(state.settings, value)) picker.save(*save);

#include "api/agent_settings.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::view::model::agents {

struct Choice {
    std::string value; // the agent id or model id it stands for
    std::string label;
    bool disabled = false;

    // The label contains the query, both lower-cased in full Unicode, anywhere; an empty query matches all.
    [[nodiscard]] bool matches(std::string_view query) const;

    friend bool operator==(const Choice&, const Choice&) = default;
};

struct Select {
    std::vector<Choice> entries;
    std::optional<std::size_t> selected;

    friend bool operator==(const Select&, const Select&) = default;
};

struct Selects {
    Select agent;
    Select model;

    friend bool operator==(const Selects&, const Selects&) = default;
};

// Both empty without settings.
[[nodiscard]] Selects sync_selects(const std::optional<api::AgentSettings>& settings);

// The agent of the list whose id is the stored one; none when the list lacks it.
[[nodiscard]] const api::AgentChoice* stored_agent(const api::AgentSettings& settings);

// What a confirmed entry saves: an available agent on its default model, or a model of the stored agent
// while that is available. None for anything else: nothing is sent.
[[nodiscard]] std::optional<api::AgentSelection>
agent_chosen(const std::optional<api::AgentSettings>& settings, std::string_view value);
[[nodiscard]] std::optional<api::AgentSelection>
model_chosen(const std::optional<api::AgentSettings>& settings, std::string_view value);

} // namespace varnel_desktop::view::model::agents
