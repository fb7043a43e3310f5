#pragma once
// What the home-network listener works out of its surroundings: the port it is told to listen on, and the
// key under which a client's pairing tries are counted.

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::relay::lan {

// `VARNEL_LAN_PORT` as an unsigned 16-bit decimal number (a leading "+" allowed); 8788 when it is unset or
// anything else. 0 turns the listener off.
std::uint16_t port_from(std::optional<std::string_view> value);
std::uint16_t port_from_env();

// An IPv4 client in dotted form (also when mapped into IPv6); any other IPv6 client by its /64 network
// ("fd00:1:2:3::/64"), so that one network cannot try codes from many addresses; "unknown" without one.
std::string peer_key(const std::optional<boost::asio::ip::address>& peer);

} // namespace varnel_desktop::relay::lan
