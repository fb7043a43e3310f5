#pragma once
// The routes by which captures come in: a device's recording (created, streamed in numbered PCM chunks and
// ended) and a typed message.

#include "server/http/api/app.hpp"
#include "server/http/api/message.hpp"

#include <boost/asio/awaitable.hpp>

namespace varnel_server::http::routes {

// POST /captures: 201 and the capture.
boost::asio::awaitable<api::Response> create_capture(const api::App& app, api::Request& request);
// POST /captures/{id}/chunks?seq=N: the acknowledgement and the partial transcript.
boost::asio::awaitable<api::Response> chunk(const api::App& app, api::Request& request);
// POST /captures/{id}/end: the transcript, waited for a bounded time.
boost::asio::awaitable<api::Response> end_capture(const api::App& app, api::Request& request);
// POST /messages: 201 and the typed message's capture.
boost::asio::awaitable<api::Response> send_message(const api::App& app, api::Request& request);

} // namespace varnel_server::http::routes
