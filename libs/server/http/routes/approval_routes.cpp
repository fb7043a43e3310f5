/*
 * Lists the approvals that wait and hands one answer on to them. Both handlers touch the approvals
 * only inside a step of the captures, so neither reads nor changes them from the handler itself.
 * The answering handler checks the path id and then the body, and returns at the first failure,
 * before a step is queued.
 */
#include "server/http/routes/approval_routes.hpp"

#include "server/captures/captures.hpp"
#include "server/captures/turns/approvals.hpp"
#include "server/http/api/api.hpp"
#include "server/http/api/api_error.hpp"
#include "server/http/api/extract.hpp"
#include "server/wire.hpp"

namespace varnel_server::http::routes {
namespace asio = boost::asio;

asio::awaitable<api::Response> approvals(const api::App& app, api::Request&) {
    // After every approval asked before it, whose step may still be on its way.
    auto read = [&app] { return app.captures->approvals().pending(); };
    auto pending = co_await app.captures->step(std::move(read));
    co_return api::Response::json(200, wire::write(wire::Approvals{std::move(pending)}));
}

asio::awaitable<api::Response> answer_approval(const api::App& app, api::Request& request) {
    const auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    const auto body = co_await api::JsonBody<api::AnswerApprovalRequest>::from(request);
    if (!body) {
        co_return api::to_response(body.error());
    }
    // The id is optional in the body: when it is left out, an empty optional goes on and
    // answer_approval settles what that means.
    std::optional<std::string> approval_id;
    if (body->value.id) {
        approval_id = body->value.id->str();
    }
    // The step owns copies of the id, choice and device, and holds only the app by reference,
    // which must outlive it.
    auto answer = [&app, thread_id = id->id, approval_id, choice = body->value.choice,
                   device = body->value.device.str()] {
        return app.captures->approvals().answer_approval(thread_id, approval_id, choice, device);
    };
    auto decision = co_await app.captures->step(std::move(answer));
    if (!decision) {
        co_return api::to_response(api::ApiError::captures(decision.error()));
    }
    co_return api::Response::json(200, wire::write(wire::ApprovalAnswered{std::move(*decision)}));
}

} // namespace varnel_server::http::routes
