#pragma once
// The handlers that report the server's state: the speech model, and where captures go.

#include "server/http/app.hpp"
#include "server/http/message.hpp"

#include <boost/asio/awaitable.hpp>

namespace varnel_server::http::routes {

// GET /speech: the speech model's `SpeechStatus`.
boost::asio::awaitable<Response> speech(const App& app, Request& request);
// GET /destinations: an array with the one `DestinationInfo` of the destination chosen at start. For Hermes,
// the key is looked for again and Hermes is asked whether it answers, on every request.
boost::asio::awaitable<Response> destinations(const App& app, Request& request);

} // namespace varnel_server::http::routes
