#pragma once
// The handlers of the HTTP API and their small answer records.

#include "server/http/api/app.hpp"
#include "server/http/api/message.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::http::routes {

// GET /health, public: {"ok": true, "model": ..., "proof": ...}, the proof only for an acceptable challenge.
boost::asio::awaitable<api::Response> health(const api::App& app, api::Request& request);

// The store-reading routes: one query under the pipeline's lock each.
boost::asio::awaitable<api::Response> list_captures(const api::App& app, api::Request& request);
boost::asio::awaitable<api::Response> list_unheard(const api::App& app, api::Request& request);
boost::asio::awaitable<api::Response> list_failed(const api::App& app, api::Request& request);
boost::asio::awaitable<api::Response> get_capture(const api::App& app, api::Request& request);
boost::asio::awaitable<api::Response> capture_activity(const api::App& app, api::Request& request);
boost::asio::awaitable<api::Response> list_conversations(const api::App& app, api::Request& request);
boost::asio::awaitable<api::Response> get_conversation(const api::App& app, api::Request& request);
boost::asio::awaitable<api::Response> usage(const api::App& app, api::Request& request);

// Unknown paths and unserved methods: 404 "not found".
boost::asio::awaitable<api::Response> not_found(const api::App& app, api::Request& request);

} // namespace varnel_server::http::routes
