#pragma once
// How a capture came here: the road of the device's request (straight, or forwarded from the relay), the road
// the device says it took to the computer, and the client the device names.

#include "server/wire.hpp"

#include <optional>
#include <string>

namespace varnel_server::captures {

struct Arrival {
    wire::CaptureRoute route = wire::CaptureRoute::direct;
    std::optional<wire::CaptureRoute> client_route;
    std::optional<std::string> client;
    bool operator==(const Arrival&) const = default;
};

} // namespace varnel_server::captures
