#pragma once
// The routes that act on threads and on captures once they exist: archive, unarchive, rename, mark read and
// delete a thread; send, transcribe again and discard a capture; a capture's audio as a WAV file.

#include "server/http/api/app.hpp"
#include "server/http/api/message.hpp"

#include <boost/asio/awaitable.hpp>

namespace varnel_server::http::routes {

// POST /conversations/{id}/archive and /unarchive: `Done`.
boost::asio::awaitable<api::Response> archive(const api::App& app, api::Request& request);
boost::asio::awaitable<api::Response> unarchive(const api::App& app, api::Request& request);
// POST /conversations/{id}/read with `MarkReadRequest`: `MarkedRead`.
boost::asio::awaitable<api::Response> mark_read(const api::App& app, api::Request& request);
// PATCH /conversations/{id} with `RenameConversationRequest`: `Renamed`.
boost::asio::awaitable<api::Response> rename_conversation(const api::App& app, api::Request& request);
// DELETE /conversations/{id}: `Done`.
boost::asio::awaitable<api::Response> delete_conversation(const api::App& app, api::Request& request);

// POST /captures/{id}/send: `Sent`.
boost::asio::awaitable<api::Response> send_capture(const api::App& app, api::Request& request);
// POST /captures/{id}/cancel: `Sent`.
boost::asio::awaitable<api::Response> cancel_capture(const api::App& app, api::Request& request);
// POST /captures/{id}/retranscribe: 202 with `Sent`; the new transcript follows on the event feed.
boost::asio::awaitable<api::Response> retranscribe_capture(const api::App& app, api::Request& request);
// DELETE /captures/{id}: `Done`.
boost::asio::awaitable<api::Response> remove_capture(const api::App& app, api::Request& request);
// GET /captures/{id}/audio: the stored audio as audio/wav, or 404 "no audio for this capture".
boost::asio::awaitable<api::Response> capture_audio(const api::App& app, api::Request& request);

} // namespace varnel_server::http::routes
