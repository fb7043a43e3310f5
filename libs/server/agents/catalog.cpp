#include "server/agents/catalog.hpp"

#include "common/json_write.hpp"

#include <nlohmann/json.hpp>

namespace varnel_server::agents {
namespace {

using Json = nlohmann::ordered_json;
using varnel::json::array_of;

} // namespace

void to_json(Json& out, const Agent& agent) {
    out = Json::object();
    out["id"] = agent.id;
    out["name"] = agent.name;
    out["available"] = agent.available;
    out["detail"] = agent.detail;
    out["models"] = array_of(agent.models);
}

void to_json(Json& out, const Settings& settings) {
    out = Json::object();
    out["selection"] = Json(settings.selection);
    out["automatic"] = settings.automatic;
    out["agents"] = array_of(settings.agents);
    out["context"] = settings.context;
}

std::string write(const Settings& settings) {
    // Model names come from the agents themselves and may hold invalid UTF-8: written with U+FFFD.
    return Json(settings).dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace varnel_server::agents
