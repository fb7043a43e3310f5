#pragma once
// The computer's IPv4 address on the home network: of the interfaces that are up, not loopback and carry an
// IPv4 address, the first on the interface of the default route, else the first of all.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnel_desktop::platform::network {

struct InterfaceAddress {
    std::string interface;
    std::string ipv4; // dotted form
    bool up = false;
    bool loopback = false;
};

// The interface of the default route (destination 0.0.0.0, marked up) with the lowest metric, the first of
// those with the same metric, in the text of `/proc/net/route`.
std::optional<std::string> default_route_interface(std::string_view route_table);

// The address to use among `addresses` (in the system's order), given the default route's interface.
std::optional<std::string> choose_lan_address(std::span<const InterfaceAddress> addresses,
                                              const std::optional<std::string>& default_interface);

// The computer's own interfaces (`getifaddrs`) and its routing table; none when it has no such address.
std::optional<std::string> lan_ip();

} // namespace varnel_desktop::platform::network
