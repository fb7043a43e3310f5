#pragma once
// The handlers of approvals: what waits for an answer, and one answer to it.

#include "server/http/app.hpp"
#include "server/http/message.hpp"

#include <boost/asio/awaitable.hpp>

namespace varnel_server::http::routes {

// GET /approvals: `Approvals`.
boost::asio::awaitable<Response> approvals(const App& app, Request& request);
// POST /conversations/{id}/approval with `AnswerApprovalRequest`: `ApprovalAnswered`.
boost::asio::awaitable<Response> answer_approval(const App& app, Request& request);

} // namespace varnel_server::http::routes
