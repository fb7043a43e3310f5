#pragma once
// The handlers of approvals: what waits for an answer, and one answer to it.

#include "server/http/api/app.hpp"
#include "server/http/api/message.hpp"

#include <boost/asio/awaitable.hpp>

namespace varnel_server::http::routes {

// GET /approvals: `Approvals`.
boost::asio::awaitable<api::Response> approvals(const api::App& app, api::Request& request);
// POST /conversations/{id}/approval with `AnswerApprovalRequest`: `ApprovalAnswered`.
boost::asio::awaitable<api::Response> answer_approval(const api::App& app, api::Request& request);

} // namespace varnel_server::http::routes
