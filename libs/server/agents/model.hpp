#pragma once
// One model an agent offers, as its discovery lists it for the agent picker.

#include <string>

namespace varnel_server::agents {

struct Model {
    std::string id{}; // empty: the agent's own default model
    std::string name{};
    bool operator==(const Model&) const = default;
};

} // namespace varnel_server::agents
