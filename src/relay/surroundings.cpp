#include "relay/surroundings.hpp"

#include "platform/agent_log.hpp"
#include "platform/host.hpp"
#include "platform/relay_addresses.hpp"

namespace varnel_desktop::relay {

Surroundings Surroundings::system() {
    return {
        .clock = system_clock(),
        .home_address = [] { return platform::relay_addresses::pairing_address(); },
        .host_name = [] { return platform::host::name(); },
        .lan_server_url =
            [](std::string_view server_url) { return platform::relay_addresses::lan_server_url(server_url); },
        .log = [](std::string_view line) { platform::agent_log::line(line); },
        .lan_url = [](bool fresh) { return platform::relay_addresses::advertised(fresh); },
    };
}

} // namespace varnel_desktop::relay
