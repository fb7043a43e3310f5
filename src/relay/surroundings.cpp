/*
 * Wires the record to the running system. Apart from the clock, each member is a lambda that calls
 * its platform function at every use, so nothing is looked up here.
 */
#include "relay/surroundings.hpp"

#include "platform/logs/agent_log.hpp"
#include "platform/network/host.hpp"
#include "platform/network/relay_addresses.hpp"

namespace varnel_desktop::relay {

Surroundings Surroundings::system() {
    // Designated initialisers have to keep the struct's declaration order.
    return {
        .clock = system_clock(),
        .home_address = [] { return platform::network::relay_addresses::pairing_address(); },
        .host_name = [] { return platform::network::host::name(); },
        .lan_server_url =
            [](std::string_view server_url) {
                return platform::network::relay_addresses::lan_server_url(server_url);
            },
        .log = [](std::string_view line) { platform::logs::agent_log::line(line); },
        .lan_url = [](bool fresh) { return platform::network::relay_addresses::advertised(fresh); },
    };
}

} // namespace varnel_desktop::relay
