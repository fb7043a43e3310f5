#pragma once
// How a device request came here, read where the request is: the route headers the background agent adds
// when it forwards a request from the relay or from the home network, and the client the device names.

#include "server/captures/arrival.hpp"
#include "server/http/api/message.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::http::routes {

// A request header's value (its values joined with ", "), or none when it is absent or not readable text.
using HeaderLookup = std::function<std::optional<std::string>(std::string_view name)>;

// A request header's values joined with ", ", or none when it is absent or any value is not visible ASCII.
std::optional<std::string> header_text(const api::Request& request, std::string_view name);

// `x-varnel-route` is `relay` only when it says exactly that; `x-varnel-client-route` is read only when it
// says exactly `relay` or `direct`; `x-varnel-client` is kept, trimmed, when it is 1 to 120 bytes of visible
// ASCII and spaces.
captures::Arrival arrival_of(const HeaderLookup& header);
// The same, of the request's own headers.
captures::Arrival arrival_of(const api::Request& request);

} // namespace varnel_server::http::routes
