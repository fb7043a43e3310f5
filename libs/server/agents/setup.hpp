#pragma once
// The agent registry a server starts with, by its configured destination.

#include <expected>
#include <memory>
#include <string>

namespace boost::asio {
class thread_pool;
}

namespace varnel_server::config {
struct Config;
}

namespace varnel_server::agents {

class Agents;

// For "hermes" and "no-agent": makes the agents' workspace, "agents" in the data folder, and gives the
// registry (for Hermes, reading its key from the user's home folder when none is configured). None for the
// other destinations. The failure is why the workspace could not be made.
[[nodiscard]] std::expected<std::shared_ptr<Agents>, std::string>
registry_for(const config::Config& config, boost::asio::thread_pool& pool);

} // namespace varnel_server::agents
