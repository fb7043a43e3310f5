/*
 * Writes a model as a JSON object, its id first and then its name.
 */
#include "server/model.hpp"

#include <nlohmann/json.hpp>

namespace varnel_server {

void to_json(nlohmann::ordered_json& out, const Model& model) {
    out = nlohmann::ordered_json::object();
    out["id"] = model.id;
    out["name"] = model.name;
}

} // namespace varnel_server
