#pragma once
// The handlers of the agent picker: the agent and model of new threads, and of one thread.

#include "server/http/app.hpp"
#include "server/http/message.hpp"

#include <boost/asio/awaitable.hpp>

namespace varnel_server::http::routes {

// GET and PUT /agent-settings.
boost::asio::awaitable<Response> agent_settings(const App& app, Request& request);
boost::asio::awaitable<Response> set_agent_settings(const App& app, Request& request);
// GET and PUT /conversations/{id}/agent-settings.
boost::asio::awaitable<Response> thread_agent_settings(const App& app, Request& request);
boost::asio::awaitable<Response> set_thread_agent_settings(const App& app, Request& request);

} // namespace varnel_server::http::routes
