#pragma once
// The coding handoff's launch route.

#include "server/http/api/app.hpp"
#include "server/http/api/message.hpp"

#include <boost/asio/awaitable.hpp>

namespace varnel_server::http::routes {

// POST /conversations/{id}/handoff with the reviewed `Request`: the `Receipt` once the task runs in T3, or
// the launch's refusal. The launch runs on when the client goes away.
boost::asio::awaitable<api::Response> handoff(const api::App& app, api::Request& request);

} // namespace varnel_server::http::routes
