/*
 * Answers what is needed before a handoff is launched: the possible targets, the remembered one
 * and a thread's draft. Failures of the captures layer pass through one helper, while a bad path
 * id or body is answered directly from its own error. Each handler returns at its first failure,
 * so a client gets a complete record or an error, never a partly filled list. Nothing here
 * launches a handoff.
 */
#include "server/http/routes/handoff_review_routes.hpp"

#include "api-records/writer.hpp"
#include "server/captures/captures.hpp"
#include "server/captures/handoff/draft.hpp"
#include "server/captures/handoff/recent_target.hpp"
#include "server/handoff/connections/connections.hpp"
#include "server/handoff/targets/local_install.hpp"
#include "server/handoff/targets/targets.hpp"
#include "server/http/api/api_error.hpp"
#include "server/http/api/extract.hpp"
#include "server/http/routes/answers.hpp"

namespace varnel_server::http::routes {
namespace {

namespace asio = boost::asio;
namespace targets = varnel_server::handoff::targets;
namespace pipeline_handoff = varnel_server::captures::handoff;

// Takes the error by value so that callers can move theirs in; the status is chosen by
// ApiError::captures.
api::Response failed(captures::Error error) {
    return api::to_response(api::ApiError::captures(std::move(error)));
}

} // namespace

asio::awaitable<api::Response> handoff_targets(const api::App& app, api::Request&) {
    targets::Targets answer;
    // Without a registry the connections are skipped and this is no error: the list then holds
    // Copy Markdown alone.
    if (const auto registry = app.captures->t3_connections()) {
        auto listed = co_await registry->list();
        if (!listed) {
            // The registry's error is given the upstream kind here, since it does not come as a
            // captures error as the others do.
            co_return failed(captures::Error::with_message(captures::Error::Kind::upstream, listed.error()));
        }
        for (const auto& connection : *listed) {
            answer.targets.push_back(targets::of_connection(connection));
        }
    }
    // Added after the loop, so it stays last: two connections give three targets, with this one
    // third. Clients see this order.
    answer.targets.push_back(targets::copy_markdown());
    auto recent = co_await pipeline_handoff::recent_handoff_target(*app.captures);
    if (!recent) {
        co_return failed(std::move(recent.error()));
    }
    // The remembered id is passed on as stored and is not checked against the targets listed
    // above, so the two are independent here.
    answer.recent_target_id = std::move(*recent);
    answer.suggestions = targets::local_suggestions();
    co_return api::Response::json(200, varnel_api_records::write(answer));
}

asio::awaitable<api::Response> remember_handoff_target(const api::App& app, api::Request& request) {
    auto body = co_await api::JsonBody<targets::Remember>::from(request);
    if (!body) {
        co_return api::to_response(body.error());
    }
    // The target id is moved out of the body, which must not be read for it afterwards.
    auto remembered =
        co_await pipeline_handoff::remember_handoff_target(*app.captures, std::move(body->value.target_id));
    if (!remembered) {
        co_return failed(std::move(remembered.error()));
    }
    co_return api::Response::json(200, write(Done{}));
}

asio::awaitable<api::Response> handoff_draft(const api::App& app, api::Request& request) {
    const auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    auto draft = co_await pipeline_handoff::handoff_draft(*app.captures, id->id);
    if (!draft) {
        co_return failed(std::move(draft.error()));
    }
    co_return api::Response::json(200, varnel_api_records::write(*draft));
}

} // namespace varnel_server::http::routes
