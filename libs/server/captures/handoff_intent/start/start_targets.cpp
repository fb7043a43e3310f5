/*
 * Works out which targets a start-work request may go to. With a connection registry, its
 * identities are the whole list and the projects are not looked at. Without one, the list is
 * gathered from the connections on the projects, so a connection that has no project does not
 * appear.
 */
#include "server/captures/handoff_intent/start/start.hpp"
#include "server/handoff/connections/connections.hpp"
#include "server/handoff/project_selection/project_selection.hpp"

#include <map>

namespace varnel_server::captures::handoff_intent::start {

Result<std::vector<varnel_server::handoff::Identity>>
start_targets(const Captures& pipeline, const std::vector<varnel_server::handoff::Project>& projects) {
    using varnel_server::handoff::Identity;
    if (const auto registry = pipeline.t3_connections()) {
        auto named = registry->identities();
        if (!named) {
            return std::unexpected(Error::with_message(Error::Kind::upstream, std::move(named.error())));
        }
        return std::move(*named);
    }
    // Without the registry each connection the projects name is one target, by id in byte order.
    std::map<std::string, Identity> by_id;
    for (const auto& project : projects) {
        const std::string id = project.connection_id.value_or(
            std::string(varnel_server::handoff::project_selection::legacy_target));
        // Several projects can share a connection. The first one seen sets its name, and a
        // different name on a later project is ignored.
        by_id.try_emplace(id, Identity{.id = id,
                                       .name = project.connection_name.value_or("T3 Code"),
                                       .endpoint = std::nullopt,
                                       .local_mac = false});
    }
    std::vector<Identity> targets;
    for (auto& [id, identity] : by_id) {
        targets.push_back(std::move(identity));
    }
    return targets;
}

} // namespace varnel_server::captures::handoff_intent::start
