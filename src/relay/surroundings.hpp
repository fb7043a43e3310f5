#pragma once
// What the relay link's shared record reads of the world around it: its clocks, the home listener's
// addresses, the computer's name and the log. Tests give their own.

#include "relay/clock.hpp"
#include "relay/home/home.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::relay {

using Log = std::function<void(std::string_view)>;

// What the record reads of the world around it; tests give their own.
struct Surroundings {
    std::shared_ptr<Clock> clock;
    home::Home::Address home_address; // the home listener's pairing address
    std::function<std::optional<std::string>()> host_name;
    std::function<std::string(std::string_view)> lan_server_url; // the local server's home-network address
    Log log;
    // The home listener's advertised address, worked out afresh when asked
    // (platform::network::relay_addresses::advertised).
    std::function<std::optional<std::string>(bool fresh)> lan_url;

    // The system clocks, the home-network addresses (platform/relay_addresses.hpp), the computer's name and
    // the agent log.
    static Surroundings system();
};

} // namespace varnel_desktop::relay
