#include "api/t3_connection_calls.hpp"

#include "api/route_call.hpp"
#include "api/token.hpp"
#include "records/handoff_records.hpp"

namespace varnel_desktop::api {
namespace {

// The token is read afresh for every request, so a server restarted with a new one is reached at once.
Outcome<Response> send(std::string_view base, route::Call call) {
    call.max_body = records::handoff_body_cap;
    call.overall = t3_connection_limit;
    return route::send(base, api::token(), call);
}

} // namespace

Outcome<Response> list_t3_connections(std::string_view base) {
    return send(base, route::Call{.path = "/handoff/t3/connections"});
}

Outcome<Response> list_handoff_targets(std::string_view base) {
    return send(base, route::Call{.path = "/handoff/targets"});
}

Outcome<Response> change_t3_connection(std::string_view base, std::string method, std::string path,
                                       std::optional<std::string> body) {
    const bool json = body.has_value();
    return send(base, route::Call{.method = std::move(method),
                                  .path = std::move(path),
                                  .body = std::move(body),
                                  .json_body = json});
}

} // namespace varnel_desktop::api
