#pragma once
// One model an agent offers.

#include <string>

namespace varnel_server::agents {

struct Model {
    std::string id; // empty: the agent's default model
    std::string name;
    bool operator==(const Model&) const = default;
};

} // namespace varnel_server::agents
