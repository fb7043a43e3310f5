/*
 * Turns the port setting into a number, falling back to the default for unusable text, and reduces
 * a client's address to the string under which its connections and pairing tries are counted.
 */
#include "relay/lan/peer.hpp"

#include "common/text.hpp"
#include "platform/network/relay_addresses.hpp"

#include <charconv>
#include <cstdlib>
#include <fmt/format.h>

namespace varnel_desktop::relay::lan {

std::uint16_t port_from(std::optional<std::string_view> value) {
    if (!value || !varnel::text::is_valid_utf8(*value)) {
        return platform::network::relay_addresses::default_port;
    }
    std::string_view digits = *value;
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    std::uint16_t port = 0;
    // Parsing into 16 bits rejects "70000" as out of range, and the end check rejects "80a"; both
    // give the default, while "0" comes through as 0.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return platform::network::relay_addresses::default_port;
    }
    return port;
}

std::uint16_t port_from_env() {
    const char* value = std::getenv("VARNEL_LAN_PORT");
    return port_from(value == nullptr ? std::nullopt : std::optional<std::string_view>(value));
}

std::string peer_key(const std::optional<boost::asio::ip::address>& peer) {
    if (!peer) {
        return "unknown";
    }
    if (peer->is_v4()) {
        return peer->to_v4().to_string();
    }
    const auto v6 = peer->to_v6();
    // A mapped client gets the same key as over plain IPv4, so both ways count together.
    if (v6.is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    }
    const auto bytes = v6.to_bytes();
    // Joins two bytes, high one first: 0xfd and 0x00 print as "fd00", 0x00 and 0x01 as "1".
    auto group = [&bytes](std::size_t i) { return (unsigned{bytes[2 * i]} << 8U) | bytes[2 * i + 1]; };
    return fmt::format("{:x}:{:x}:{:x}:{:x}::/64", group(0), group(1), group(2), group(3));
}

} // namespace varnel_desktop::relay::lan
