/*
 * Checks a handoff request and launches it for the thread named in the path. The path id, the JSON
 * body and the request's own rules are checked in that order, and the launch is reached only when
 * all three pass.
 */
#include "server/http/routes/handoff_routes.hpp"

#include "api-records/writer.hpp"
#include "server/captures/captures.hpp"
#include "server/captures/handoff/launches.hpp"
#include "server/handoff/request_check.hpp"
#include "server/http/api/api_error.hpp"
#include "server/http/api/extract.hpp"

namespace varnel_server::http::routes {

boost::asio::awaitable<api::Response> handoff(const api::App& app, api::Request& request) {
    const auto id = api::IdParam::from(request);
    if (!id) {
        co_return api::to_response(id.error());
    }
    auto body = co_await api::JsonBody<varnel_server::handoff::Request>::from(request);
    if (!body) {
        co_return api::to_response(body.error());
    }
    // Validation gets the path's id along with the body, and its message becomes a bad request
    // answer.
    if (auto valid = varnel_server::handoff::validate(body->value, id->id); !valid) {
        co_return api::to_response(api::ApiError::bad_request(std::move(valid.error())));
    }
    // The body is moved into the launch, so validation has to come before this line.
    auto launched = co_await app.captures->launches().handoff(id->id, std::move(body->value));
    if (!launched) {
        co_return api::to_response(api::ApiError::captures(launched.error()));
    }
    co_return api::Response::json(200, varnel_api_records::write(*launched));
}

} // namespace varnel_server::http::routes
