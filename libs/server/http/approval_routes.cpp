/*
 * Serves the pending approvals and takes one answer to an approval. Both handlers put their work
 * on `approvals()` into a closure, pass it to `captures->step` and suspend until its result is
 * back. The answering handler first checks the path's id and then the JSON body, so a malformed
 * request ends before any step is queued.
 */
#include "server/http/approval_routes.hpp"

#include "server/captures/captures.hpp"
#include "server/captures/turns/approvals.hpp"
#include "server/http/api.hpp"
#include "server/http/api_error.hpp"
#include "server/http/extract.hpp"
#include "server/wire.hpp"

namespace varnel_server::http::routes {
namespace asio = boost::asio;

asio::awaitable<Response> approvals(const App& app, Request&) {
    // After every approval asked before it, whose step may still be on its way.
    auto read = [&app] { return app.captures->approvals().pending(); };
    auto pending = co_await app.captures->step(std::move(read));
    co_return Response::json(200, wire::write(wire::Approvals{std::move(pending)}));
}

asio::awaitable<Response> answer_approval(const App& app, Request& request) {
    const auto id = IdParam::from(request);
    if (!id) {
        co_return to_response(id.error());
    }
    const auto body = co_await JsonBody<api::AnswerApprovalRequest>::from(request);
    if (!body) {
        co_return to_response(body.error());
    }
    // The approval's id is optional in the body. When it is left out, an empty optional goes on to
    // `answer_approval`, together with the thread's id from the path.
    std::optional<std::string> approval_id;
    if (body->value.id) {
        approval_id = body->value.id->str();
    }
    // The id, choice and device are copied into the closure, and only `app` is held by reference.
    auto answer = [&app, thread_id = id->id, approval_id, choice = body->value.choice,
                   device = body->value.device.str()] {
        return app.captures->approvals().answer_approval(thread_id, approval_id, choice, device);
    };
    auto decision = co_await app.captures->step(std::move(answer));
    if (!decision) {
        co_return to_response(ApiError::captures(decision.error()));
    }
    co_return Response::json(200, wire::write(wire::ApprovalAnswered{std::move(*decision)}));
}

} // namespace varnel_server::http::routes
