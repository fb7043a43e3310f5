/*
 * Works on addresses as text to settle where the account token may go, and keeps no state.
 * `tunnel_url` first settles the scheme and only then asks `loopback_address` about the host, so
 * the rule for plain connections sees the address as it would be used. `moved_address` cleans what
 * a relay answered, and `may_move` weighs such a target against the current address.
 */
#include "relay/tunnel/tunnel_address.hpp"

#include "account/addresses.hpp"
#include "common/text.hpp"

#include <fmt/format.h>

namespace varnel_desktop::relay::tunnel {
namespace {

std::string_view without_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) {
        text.remove_suffix(1);
    }
    return text;
}

// The host of "scheme://host[:port]/…" (or of "host[:port]/…"), without its port or IPv6 brackets.
std::string_view host_in(std::string_view address) {
    if (const auto at = address.find("://"); at != std::string_view::npos) {
        address.remove_prefix(at + 3);
    }
    // The path goes first, so that an "@" or ":" in it can't be taken for part of the host.
    address = address.substr(0, address.find_first_of("/?#"));
    if (const auto at = address.rfind('@'); at != std::string_view::npos) {
        address.remove_prefix(at + 1);
    }
    if (address.starts_with('[')) {
        // In `[::1]:8080` the "]" is at 4, so three characters from 1 give `::1`.
        return address.substr(1, address.find(']') - 1);
    }
    return address.substr(0, address.find(':'));
}

} // namespace

bool loopback_address(std::string_view address) {
    const std::string_view host = host_in(address);
    return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

std::optional<std::string> tunnel_url(std::string_view relay_url) {
    const std::string_view address = without_trailing_slashes(varnel::text::trim(relay_url));
    std::string url;
    if (address.starts_with("https://")) {
        url = "wss://" + std::string(address.substr(8));
    } else if (address.starts_with("http://")) {
        url = "ws://" + std::string(address.substr(7));
    } else if (address.find("://") != std::string_view::npos) {
        url = std::string(address);
    } else {
        url = "wss://" + std::string(address);
    }
    if (url.starts_with("ws://") && !loopback_address(url)) {
        return std::nullopt;
    }
    return url + "/v1/tunnel";
}

std::optional<std::string> moved_address(std::string_view header_value) {
    for (const char c : header_value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte > 0x7e) {
            return std::nullopt;
        }
    }
    return std::string(without_trailing_slashes(varnel::text::trim(header_value)));
}

bool may_move(std::string_view current, std::string_view target) {
    if (target == current) {
        return false;
    }
    if (account::is_loopback_http(current) && account::is_loopback_http(target)) {
        return true;
    }
    // When no service is found for `current`, the move is refused.
    const auto service = account::server_for(current);
    return service && account::relay_belongs_to(target, *service);
}

std::string describe_status(unsigned status) {
    switch (status) {
    case 401:
        return "The relay didn't accept the account token";
    case 402:
        return "The relay account isn't active";
    default:
        return fmt::format("The relay answered HTTP {}", status);
    }
}

} // namespace varnel_desktop::relay::tunnel
