#pragma once
// The connection manager's requests to the local server, each with the token once the server has proved it
// holds it, following no redirect with it, within 40 s for the whole call. Every status comes back as an
// answer for the manager to read. `path` is the manager's own, its ids already encoded.
//
//     auto answer = api::change_t3_connection(base, "PATCH", "/handoff/t3/connections/c1",
//     R"({"name":"Work"})");

#include "api/client.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::api {

inline constexpr Duration t3_connection_limit = std::chrono::seconds(40);

// GET of /handoff/t3/connections.
[[nodiscard]] Outcome<Response> list_t3_connections(std::string_view base);
// GET of /handoff/targets.
[[nodiscard]] Outcome<Response> list_handoff_targets(std::string_view base);
// One change: `body` is sent as JSON when there is one.
[[nodiscard]] Outcome<Response> change_t3_connection(std::string_view base, std::string method,
                                                     std::string path, std::optional<std::string> body);

} // namespace varnel_desktop::api
