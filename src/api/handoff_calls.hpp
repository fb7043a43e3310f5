#pragma once
// The handoff drawer's three requests to the local server, each with the token once the server has proved it
// holds it, following no redirect with it. Every status comes back as an answer for the drawer to read; a
// body longer than 10 MiB fails as it arrives. `path` is the drawer's own, its ids already encoded.
//
//     auto answer = api::load_handoff(base, "/conversations/c%201/handoff");

#include "api/client.hpp"

#include <string>
#include <string_view>

namespace varnel_desktop::api {

inline constexpr Duration handoff_load_limit = std::chrono::seconds(40);
inline constexpr Duration handoff_launch_limit = std::chrono::seconds(90);
inline constexpr Duration handoff_remember_limit = std::chrono::seconds(10);

// GET of the thread's draft.
[[nodiscard]] Outcome<Response> load_handoff(std::string_view base, std::string path);
// POST of a launch body, as it is given.
[[nodiscard]] Outcome<Response> launch_handoff(std::string_view base, std::string path, std::string body);
// POST of `{"targetId": …}` to /handoff/targets/recent.
[[nodiscard]] Outcome<Response> remember_handoff_target(std::string_view base, std::string_view target_id);

} // namespace varnel_desktop::api
