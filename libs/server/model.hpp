#pragma once
// One model an agent offers.

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace varnel_server {

struct Model {
    std::string id; // empty: the agent's default model
    std::string name;
    bool operator==(const Model&) const = default;
};

void to_json(nlohmann::ordered_json& out, const Model& model);

} // namespace varnel_server
