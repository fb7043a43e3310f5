#pragma once
// Where the tunnel connects and where it lets the relay service send it: the WebSocket address of a relay
// address, the rule for a relay's "this account lives elsewhere" answer, and the sentence for a refused
// WebSocket handshake. The account token goes to every address the tunnel connects to, so plain `ws://`
// is kept for this computer alone, and a move is followed only within the same account service.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::relay::tunnel {

// The relay address trimmed of white space and of every trailing "/", "https://" made "wss://" and "http://"
// made "ws://", "wss://" put before an address without "://", and "/v1/tunnel" appended. None for a plain
// (`http://` or `ws://`) address of another computer than this one.
std::optional<std::string> tunnel_url(std::string_view relay_url);

// Whether the host of an address is this computer: 127.0.0.1, ::1 or localhost.
bool loopback_address(std::string_view address);

// The address of a 421 answer's `x-varnel-relay-url`, trimmed of white space and then of every trailing "/";
// none when the value holds a byte other than visible ASCII, a space or a tab.
std::optional<std::string> moved_address(std::string_view header_value);

// Whether the tunnel follows the relay from `current` to `target`: another address, and either both on this
// computer, or `target` an https relay of the same account service as `current`.
bool may_move(std::string_view current, std::string_view target);

// The sentence for a handshake the relay answered with this HTTP status.
std::string describe_status(unsigned status);

} // namespace varnel_desktop::relay::tunnel
