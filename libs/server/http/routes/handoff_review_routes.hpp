#pragma once
// What the desktop's handoff drawer reads before a launch: the targets a brief can go to, the target of the
// last handoff (and setting it), and a thread's draft.

#include "server/http/api/app.hpp"
#include "server/http/api/message.hpp"

#include <boost/asio/awaitable.hpp>

namespace varnel_server::http::routes {

// GET /handoff/targets: every named connection in the registry's order, then Copy Markdown; the remembered
// target; the local T3 Code that could be added. A registry that cannot list its connections fails it all.
boost::asio::awaitable<api::Response> handoff_targets(const api::App& app, api::Request& request);

// POST /handoff/targets/recent with {"targetId": …}: {"ok":true} once remembered.
boost::asio::awaitable<api::Response> remember_handoff_target(const api::App& app, api::Request& request);

// GET /conversations/{id}/handoff: the thread's `Draft`.
boost::asio::awaitable<api::Response> handoff_draft(const api::App& app, api::Request& request);

} // namespace varnel_server::http::routes
