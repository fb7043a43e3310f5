#pragma once
// The addresses at which devices on the home network reach this computer: its IPv4 address there, the
// home-network form of the local server's address, the advertised address of the home-network listener and
// the shorter pairing address shown with a home pairing code.

#include "platform/network/advertiser.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::platform::network::relay_addresses {

// `VARNEL_LAN_HOST` trimmed, when it is set and is an IPv4 address; otherwise the computer's own home-network
// address (platform::network::lan_ip), or none.
std::optional<std::string> lan_ip();

// The address with its host replaced by `lan_address`, keeping its scheme and port (the scheme's default
// port when it has none; any path dropped); the address unchanged when `lan_address` is none.
std::string lan_server_url_for(std::string_view server_url, const std::optional<std::string>& lan_address);
// lan_server_url_for with lan_ip().
std::string lan_server_url(std::string_view server_url);

// The process-wide advertiser: lan_ip, the steady clock and the agent's log.
Advertiser& advertiser();
void set_listening_port(std::uint16_t port);
std::optional<std::string> advertised(bool fresh);
std::optional<std::string> pairing_address();

} // namespace varnel_desktop::platform::network::relay_addresses
