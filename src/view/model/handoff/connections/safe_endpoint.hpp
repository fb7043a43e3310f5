#pragma once
// Whether a T3 server address may be offered to the local server: an absolute URL with a host, no user
// information, no query (not even an empty "?"), no "#", and HTTPS, or HTTP on the loopback host written
// exactly as `localhost`, `127.0.0.1` or `[::1]`. The path is the server's to check.
//
//     safe_endpoint("http://127.0.0.1:4100/mcp")   // true
//     safe_endpoint("http://LOCALHOST:4100/mcp")   // false

#include <string_view>

namespace varnel_desktop::view::model::handoff::connections {

[[nodiscard]] bool safe_endpoint(std::string_view text);

} // namespace varnel_desktop::view::model::handoff::connections
