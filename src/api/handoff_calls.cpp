/*
 * Sends the handoff requests through one helper, which gives them the same body bound and the
 * current token; they differ in path, body and time limit. Outcomes are handed back unjudged.
 */
#include "api/handoff_calls.hpp"

#include "api/route_call.hpp"
#include "api/token.hpp"
#include "records/handoff_records.hpp"

#include <nlohmann/json.hpp>

namespace varnel_desktop::api {
namespace {

// The token is read afresh for every request, so a server restarted with a new one is reached at once.
Outcome<Response> send(std::string_view base, route::Call call, Duration limit) {
    // Bound and limit are set on this function's own copy and replace whatever the call carried.
    call.max_body = records::handoff_body_cap;
    call.overall = limit;
    return route::send(base, api::token(), call);
}

} // namespace

Outcome<Response> load_handoff(std::string_view base, std::string path) {
    return send(base, route::Call{.path = std::move(path)}, handoff_load_limit);
}

Outcome<Response> launch_handoff(std::string_view base, std::string path, std::string body) {
    return send(base, route::post_json(std::move(path), std::move(body)), handoff_launch_limit);
}

Outcome<Response> remember_handoff_target(std::string_view base, std::string_view target_id) {
    const nlohmann::ordered_json body{{"targetId", target_id}};
    // With `replace`, bytes in the id that are not UTF-8 become replacement characters; the
    // library's default handler would throw here.
    return send(base,
                route::post_json("/handoff/targets/recent",
                                 body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)),
                handoff_remember_limit);
}

} // namespace varnel_desktop::api
