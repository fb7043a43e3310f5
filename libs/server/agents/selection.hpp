#pragma once
// The agent and model chosen for a thread, or as the default for new threads.

#include "common/json_fields.hpp"

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <type_traits>

namespace varnel_server::agents {

struct Selection {
    std::string agent;
    std::string model; // empty: the agent's own default model

    // What is shown when nothing is chosen and no agent is available; "none" names no agent.
    static Selection none() { return {"none", ""}; }

    bool operator==(const Selection&) const = default;
};

// The body of the agent-settings routes: an object with exactly the text keys "agent" and "model", or an
// array of the two texts in that order.
[[nodiscard]] varnel::json::Read<Selection> read_body(std::type_identity<Selection>,
                                                      const varnel::json::Value& value);

void to_json(nlohmann::ordered_json& out, const Selection& selection);

} // namespace varnel_server::agents
