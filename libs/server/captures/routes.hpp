#pragma once
// How a device request came here: the route headers the background agent adds when it forwards a request
// from the relay or from the home network, and the client the device names.

#include "server/wire.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::captures {

struct Routes {
    wire::CaptureRoute route = wire::CaptureRoute::direct;
    std::optional<wire::CaptureRoute> client_route;
    std::optional<std::string> client;
    bool operator==(const Routes&) const = default;
};

// A request header's value (its values joined with ", "), or none when it is absent or not readable text.
using HeaderLookup = std::function<std::optional<std::string>(std::string_view name)>;

// `x-varnel-route` is `relay` only when it says exactly that; `x-varnel-client-route` is read only when it
// says exactly `relay` or `direct`; `x-varnel-client` is kept, trimmed, when it is 1 to 120 bytes of visible
// ASCII and spaces.
Routes routes_of(const HeaderLookup& header);

} // namespace varnel_server::captures
