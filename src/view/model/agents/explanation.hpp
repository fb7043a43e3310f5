#pragma once
// The full picker's lines under its selects, from what it loaded: the note on what the choice applies to,
// the chosen agent's detail while it does not answer, and, while the server chooses by itself, which
// agents it tries and what each one that does not answer needs.
//
// Usage:
//     const Explanation lines = explain(state);
//     if (lines.automatic) show(*lines.automatic);

#include "api/agent_settings.hpp"
#include "view/model/agents/picker_state.hpp"

#include <optional>
#include <string>
#include <vector>

namespace varnel_desktop::view::model::agents {

struct Explanation {
    std::optional<std::string> note;
    std::optional<std::string> detail;
    std::optional<std::string> automatic;
    std::vector<std::string> needs; // one "{name}: {detail}" per tried agent that does not answer

    friend bool operator==(const Explanation&, const Explanation&) = default;
};

// Nothing before the first load.
[[nodiscard]] Explanation explain(const PickerState& state);

// The agents the automatic choice tries, in the list's order, answering or not.
[[nodiscard]] std::vector<const api::AgentChoice*> tried(const api::AgentSettings& settings);

} // namespace varnel_desktop::view::model::agents
