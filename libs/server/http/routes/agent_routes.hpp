#pragma once
// The handlers of the agent picker: the agent and model of new threads, and of one thread.

#include "server/http/api/app.hpp"
#include "server/http/api/message.hpp"

#include <boost/asio/awaitable.hpp>

namespace varnel_server::http::routes {

// GET and PUT /agent-settings.
boost::asio::awaitable<api::Response> agent_settings(const api::App& app, api::Request& request);
boost::asio::awaitable<api::Response> set_agent_settings(const api::App& app, api::Request& request);
// GET and PUT /conversations/{id}/agent-settings.
boost::asio::awaitable<api::Response> thread_agent_settings(const api::App& app, api::Request& request);
boost::asio::awaitable<api::Response> set_thread_agent_settings(const api::App& app, api::Request& request);

} // namespace varnel_server::http::routes
