#pragma once
// The handlers of the HTTP API and their small answer records.

#include "server/http/app.hpp"
#include "server/http/message.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::http::routes {

// GET /health, public: {"ok": true, "model": ..., "proof": ...}, the proof only for an acceptable challenge.
boost::asio::awaitable<Response> health(const App& app, Request& request);

// The store-reading routes: one query under the pipeline's lock each.
boost::asio::awaitable<Response> list_captures(const App& app, Request& request);
boost::asio::awaitable<Response> list_unheard(const App& app, Request& request);
boost::asio::awaitable<Response> list_failed(const App& app, Request& request);
boost::asio::awaitable<Response> get_capture(const App& app, Request& request);
boost::asio::awaitable<Response> capture_activity(const App& app, Request& request);
boost::asio::awaitable<Response> list_conversations(const App& app, Request& request);
boost::asio::awaitable<Response> get_conversation(const App& app, Request& request);
boost::asio::awaitable<Response> usage(const App& app, Request& request);

// Unknown paths and unserved methods: 404 "not found".
boost::asio::awaitable<Response> not_found(const App& app, Request& request);

} // namespace varnel_server::http::routes
