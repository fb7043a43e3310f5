#pragma once
// The routes that act on threads and on captures once they exist: archive, unarchive, rename, mark read and
// delete a thread; send, transcribe again and discard a capture; a capture's audio as a WAV file.

#include "server/http/app.hpp"
#include "server/http/message.hpp"

#include <boost/asio/awaitable.hpp>

namespace varnel_server::http::routes {

// POST /conversations/{id}/archive and /unarchive: `Done`.
boost::asio::awaitable<Response> archive(const App& app, Request& request);
boost::asio::awaitable<Response> unarchive(const App& app, Request& request);
// POST /conversations/{id}/read with `MarkReadRequest`: `MarkedRead`.
boost::asio::awaitable<Response> mark_read(const App& app, Request& request);
// PATCH /conversations/{id} with `RenameConversationRequest`: `Renamed`.
boost::asio::awaitable<Response> rename_conversation(const App& app, Request& request);
// DELETE /conversations/{id}: `Done`.
boost::asio::awaitable<Response> delete_conversation(const App& app, Request& request);

// POST /captures/{id}/send: `Sent`.
boost::asio::awaitable<Response> send_capture(const App& app, Request& request);
// POST /captures/{id}/cancel: `Sent`.
boost::asio::awaitable<Response> cancel_capture(const App& app, Request& request);
// POST /captures/{id}/retranscribe: 202 with `Sent`; the new transcript follows on the event feed.
boost::asio::awaitable<Response> retranscribe_capture(const App& app, Request& request);
// DELETE /captures/{id}: `Done`.
boost::asio::awaitable<Response> remove_capture(const App& app, Request& request);
// GET /captures/{id}/audio: the stored audio as audio/wav, or 404 "no audio for this capture".
boost::asio::awaitable<Response> capture_audio(const App& app, Request& request);

} // namespace varnel_server::http::routes
