/*
 * Turns connection views into compact JSON text, with a single view and a list built from the same
 * object so that both look alike.
 */
#include "server/handoff/connections/entry.hpp"

#include <nlohmann/json.hpp>

namespace varnel_server::handoff::connections {
namespace {

using Json = nlohmann::ordered_json;

Json object_of(const Connection& connection) {
    return Json{{"id", connection.id},
                {"name", connection.name},
                {"endpoint", connection.endpoint},
                {"connected", connection.connected},
                {"detail", connection.detail}};
}

std::string dump(const Json& json) {
    // Invalid UTF-8 is replaced, since dump would otherwise throw on it.
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

std::string to_json(const Connection& connection) {
    return dump(object_of(connection));
}

std::string to_json(const std::vector<Connection>& connections) {
    // Starts as an array, so no connections gives [] and not null.
    Json list = Json::array();
    for (const auto& connection : connections) {
        list.push_back(object_of(connection));
    }
    return dump(list);
}

} // namespace varnel_server::handoff::connections
