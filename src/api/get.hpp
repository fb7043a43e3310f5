#pragma once
// The GET request of the event stream, the agent's replies thread and the loaders of the agent picker, the
// Settings screen and the handoff panel, made for the shared client:
//     auto request = api::get(base + "/events", api::token());
//     if (!request) return show(request.error().text);
//     auto status = api::shared_client().stream(*request, reader);

#include "api/client.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::api {

// A GET of the whole `url`, not yet sent; with `Authorization` when a token is given, and then only once the
// token may go to the url's origin and the listener there has proved it holds it (see trust.hpp). Fails as
// `unverified` (nothing sent) or `unreachable` (the proof got no answer).
[[nodiscard]] Outcome<Request> get(std::string_view url, const std::optional<std::string>& token);

} // namespace varnel_desktop::api
