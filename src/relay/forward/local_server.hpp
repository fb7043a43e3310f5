#pragma once
// One device request sent on to the local server: after the server has proved it holds this Mac's token, the
// request goes out with the device's `content-type`, `x-varnel-client` and `x-varnel-client-route` headers
// only, the token and the way it came (`x-varnel-route`), and its answer comes back whatever its status.
//
//     auto reply = forward::send_local("http://127.0.0.1:8787", forward::Route::relay, opened.header, body);
//     if (!reply) return reply.error();   // server_unreachable, server_unverified, … (failure.hpp)

#include "relay-proto/seal.hpp"
#include "relay/forward/failure.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varnel_desktop::relay::forward {

// Which way a request came: through the relay tunnel or from the home-network listener.
enum class Route : std::uint8_t { relay, direct };

// "relay" or "direct", as `x-varnel-route` carries it.
[[nodiscard]] std::string_view to_string(Route route);

// What the local server answered.
struct LocalReply {
    std::uint16_t status = 0;
    std::optional<std::string> content_type; // only when made of visible ASCII, spaces and tabs
    std::string body;
};

// The limits of one forward; tests give shorter ones.
struct LocalLimits {
    std::chrono::milliseconds connect = std::chrono::seconds(5);
    std::chrono::milliseconds exchange = std::chrono::seconds(40); // the whole exchange, answer included
    std::size_t body = 16 * 1024 * 1024;                           // a longer answer is not passed on
};

// The answer of the server at `server_url` to the device's request. Fails as `server_unreachable` (no
// answer, or a request that can't be sent as it stands), `server_unverified` (nothing was sent) or
// `server_read_failed` (the answer's body could not be read whole).
[[nodiscard]] Forwarded<LocalReply> send_local(std::string_view server_url, Route route,
                                               const varnel_relay_proto::RequestHeader& header,
                                               std::span<const std::uint8_t> body,
                                               const LocalLimits& limits = {});

} // namespace varnel_desktop::relay::forward
