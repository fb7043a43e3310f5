#pragma once
// The routes by which captures come in: a device's recording (created, streamed in numbered PCM chunks and
// ended) and a typed message.

#include "server/http/app.hpp"
#include "server/http/message.hpp"

#include <boost/asio/awaitable.hpp>

namespace varnel_server::http::routes {

// POST /captures: 201 and the capture.
boost::asio::awaitable<Response> create_capture(const App& app, Request& request);
// POST /captures/{id}/chunks?seq=N: the acknowledgement and the partial transcript.
boost::asio::awaitable<Response> chunk(const App& app, Request& request);
// POST /captures/{id}/end: the transcript, waited for a bounded time.
boost::asio::awaitable<Response> end_capture(const App& app, Request& request);
// POST /messages: 201 and the typed message's capture.
boost::asio::awaitable<Response> send_message(const App& app, Request& request);

} // namespace varnel_server::http::routes
