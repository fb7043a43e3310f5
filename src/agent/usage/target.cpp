/*
 * Decides from the relay configuration whether counts may be sent and where, asking for the
 * account server only once the relay is on with an address and a token.
 */
#include "agent/usage/target.hpp"

namespace varnel_desktop::agent::usage {

std::optional<Target> target_of(const relay::Config& config, const AccountServerOf& account_server_of) {
    if (!config.enabled || config.relay_url.empty() || config.token.empty()) {
        return std::nullopt;
    }
    auto server = account_server_of(config.relay_url);
    if (!server) {
        return std::nullopt;
    }
    return Target{
        .account_server = std::move(*server), .token = config.token, .local_server = config.server_url};
}

} // namespace varnel_desktop::agent::usage
