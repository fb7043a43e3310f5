#pragma once
// The handlers that report the server's state: the speech model, and where captures go.

#include "server/http/api/app.hpp"
#include "server/http/api/message.hpp"

#include <boost/asio/awaitable.hpp>

namespace varnel_server::http::routes {

// GET /speech: the speech model's `SpeechStatus`.
boost::asio::awaitable<api::Response> speech(const api::App& app, api::Request& request);
// GET /destinations: an array with the one `DestinationInfo` of the destination chosen at start. For Hermes,
// the key is looked for again and Hermes is asked whether it answers, on every request.
boost::asio::awaitable<api::Response> destinations(const api::App& app, api::Request& request);

} // namespace varnel_server::http::routes
