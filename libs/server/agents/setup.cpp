/*
 * Creates the registry of agents that the configured destination calls for, after making its
 * workspace folder. A null pointer is a success here and means that the destination uses no
 * registry, so callers must check for it separately from the error, which says why the folder
 * could not be made.
 */
#include "server/agents/setup.hpp"

#include "common/private_folder.hpp"
#include "server/agents/agents.hpp"
#include "server/config.hpp"

#include <system_error>

namespace varnel_server::agents {

std::expected<std::shared_ptr<Agents>, std::string> registry_for(const config::Config& config,
                                                                 boost::asio::thread_pool& pool) {
    using config::DestinationKind;
    if (config.destination != DestinationKind::hermes && config.destination != DestinationKind::no_agent) {
        return nullptr;
    }
    auto workspace = config.data_dir / "agents";
    if (auto made = varnel::files::private_folder(workspace); !made) {
        return std::unexpected(made.error().message());
    }
    if (config.destination == DestinationKind::no_agent) {
        return Agents::unconnected(pool, std::move(workspace));
    }
    auto registry = Agents::make(
        pool, {config.hermes_url, config.hermes_key, config.hermes_idle_timeout_s, config.hermes_timeout_s},
        std::move(workspace));
    auto home = config::home_dir();
    // An empty home path is handed on as no value, so the registry never gets an empty path as a
    // folder.
    registry->hermes_key_from(home.empty() ? std::nullopt : std::optional(std::move(home)));
    return registry;
}

} // namespace varnel_server::agents
