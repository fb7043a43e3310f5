/*
 * Finds the handler for a path and method and builds the server's two route tables. A request
 * passes the logging layer first, then goes to the public table if that knows the path, else
 * through the token check to the protected table. There `Router::operator()` lets `match` choose
 * the route and fill the request's parameters, and then looks for the method. Routes are added
 * while the tables are built; serving a request only reads them.
 */
#include "server/http/router.hpp"

#include "server/http/middleware.hpp"
#include "server/http/routes/agent_routes.hpp"
#include "server/http/routes/approval_routes.hpp"
#include "server/http/routes/events.hpp"
#include "server/http/routes/handoff_review_routes.hpp"
#include "server/http/routes/handoff_routes.hpp"
#include "server/http/routes/intake_routes.hpp"
#include "server/http/routes/routes.hpp"
#include "server/http/routes/status_routes.hpp"
#include "server/http/routes/t3_connection_routes.hpp"
#include "server/http/routes/thread_routes.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace varnel_server::http {
namespace {

namespace asio = boost::asio;

// Only a segment with exactly this text is a parameter. Any other spelling in a pattern, such as a
// different name in braces, is compared as a literal.
constexpr std::string_view parameter = "{id}";

// The segments after the leading '/'; none when the path does not start with one.
std::optional<std::vector<std::string_view>> split(std::string_view path) {
    // The segments are views into the caller's text, which must outlive them. Empty segments are
    // kept: "/" gives one empty segment and "/captures/" gives "captures" and "", so a trailing
    // slash does not match the route without it.
    if (!path.starts_with('/')) {
        return std::nullopt;
    }
    std::vector<std::string_view> segments;
    path.remove_prefix(1);
    for (;;) {
        const std::size_t slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) {
            return segments;
        }
        path.remove_prefix(slash + 1);
    }
}

// Lists the methods in the order they were added, with HEAD put in after GET because GET's handler
// serves it too. GET, PATCH and DELETE give "GET,HEAD,PATCH,DELETE".
std::string allow_list(const std::vector<std::pair<std::string, api::Handler>>& methods) {
    std::string allow;
    const auto append = [&allow](std::string_view method) {
        if (!allow.empty()) {
            allow += ',';
        }
        allow += method;
    };
    // Looked for in a pass of its own, since a HEAD route may have been added after GET and would
    // otherwise be listed twice.
    bool head = false;
    for (const auto& [method, handler] : methods) {
        head = head || method == "HEAD";
    }
    for (const auto& [method, handler] : methods) {
        append(method);
        if (method == "GET" && !head) {
            append("HEAD");
        }
    }
    return allow;
}

} // namespace

// Adds to the route with the same segments if there is one, so a path has a single entry holding
// its methods. A pattern without a leading '/' throws from `value()`. If a method is added twice
// for one pattern, the first handler keeps serving it.
Router& Router::add(std::string_view method, std::string_view pattern, api::Handler handler) {
    const auto segments = split(pattern).value();
    // The segments are copied into strings because the views from `split` end with the caller's
    // pattern.
    std::vector<std::string> owned(segments.begin(), segments.end());
    for (Route& route : routes_) {
        if (route.segments == owned) {
            route.methods.emplace_back(method, std::move(handler));
            return *this;
        }
    }
    routes_.push_back(Route{std::move(owned), {}});
    routes_.back().methods.emplace_back(method, std::move(handler));
    return *this;
}

// Returns the best route for the path, or null. The pointer goes into `routes_`, so a later `add`
// can invalidate it. `params` may be null when only the answer matters, and it is left untouched
// when nothing matches.
const Router::Route* Router::match(std::string_view path, std::vector<std::string>* params) const {
    const auto segments = split(path);
    if (!segments) {
        return nullptr;
    }
    const Route* best = nullptr;
    for (const Route& route : routes_) {
        // Equal counts are what allows the loops below to use one index for the route, the path
        // and the best route so far.
        if (route.segments.size() != segments->size()) {
            continue;
        }
        bool matches = true;
        for (std::size_t i = 0; i < segments->size() && matches; ++i) {
            matches = route.segments[i] == parameter ? !(*segments)[i].empty()
                                                     : route.segments[i] == (*segments)[i];
        }
        if (!matches) {
            continue;
        }
        // A literal segment wins over a parameter at the first place where two matching routes differ.
        if (best != nullptr) {
            // For "/captures/unheard" both that route and "/captures/{id}" match; they first
            // differ at index 1, where the literal wins. Two matching routes that differ nowhere
            // would have the same segments, and `add` has already merged those. The result
            // therefore does not depend on the order of adding.
            for (std::size_t i = 0; i < segments->size(); ++i) {
                const bool here_literal = route.segments[i] != parameter;
                const bool best_literal = best->segments[i] != parameter;
                if (here_literal != best_literal) {
                    if (here_literal) {
                        best = &route;
                    }
                    break;
                }
            }
        } else {
            best = &route;
        }
    }
    // Filled only once the winner is known, so values from a losing route never get in. The values
    // follow the pattern's order and are the path's text as it stands: "/captures/7/chunks" gives
    // "7".
    if (best != nullptr && params != nullptr) {
        params->clear();
        for (std::size_t i = 0; i < segments->size(); ++i) {
            if (best->segments[i] == parameter) {
                params->emplace_back((*segments)[i]);
            }
        }
    }
    return best;
}

bool Router::has_path(std::string_view path) const {
    return match(path, nullptr) != nullptr;
}

// Runs the handler of the matching route and method. An unknown path goes to the fallback alone; a
// known path with an unserved method goes to the fallback too, and its response then gets the
// `Allow` header.
asio::awaitable<api::Response> Router::operator()(api::Request& request) const {
    const Route* route = match(request.path, &request.params);
    if (route == nullptr) {
        co_return co_await fallback_(request);
    }
    const api::Handler* get = nullptr;
    for (const auto& [method, handler] : route->methods) {
        if (method == request.method) {
            co_return co_await handler(request);
        }
        // Remembered in passing, since a HEAD handler of the route's own may still follow in the
        // list.
        if (method == "GET") {
            get = &handler;
        }
    }
    // Reached only when the loop found no HEAD handler, so one that was added explicitly wins over
    // GET.
    if (request.method == "HEAD" && get != nullptr) {
        co_return co_await (*get)(request);
    }
    // `match` has already stored the path's values; they are dropped so that the fallback sees the
    // same empty parameters as for an unknown path.
    request.params.clear();
    api::Response response = co_await fallback_(request);
    response.headers.push_back(api::Header{"allow", allow_list(route->methods)});
    co_return response;
}

api::Handler router(std::shared_ptr<const api::App> app) {
    // Turns a route function taking the app and the request into a handler. Each handler holds its
    // own share of the app, which keeps the reference passed to the function valid while the
    // handler lives.
    const auto with = [app](auto handler) -> api::Handler {
        return [app, handler](api::Request& request) { return handler(*app, request); };
    };

    // This fallback lies behind the token check as well, so an unknown path without authorization
    // is answered 401 and not 404.
    auto protected_routes = std::make_shared<Router>(with(routes::not_found));
    protected_routes->add("GET", "/captures", with(routes::list_captures))
        .add("POST", "/captures", with(routes::create_capture))
        .add("POST", "/captures/{id}/chunks", with(routes::chunk))
        .add("POST", "/captures/{id}/end", with(routes::end_capture))
        .add("POST", "/messages", with(routes::send_message))
        .add("GET", "/captures/unheard", with(routes::list_unheard))
        .add("GET", "/captures/failed", with(routes::list_failed))
        .add("GET", "/captures/{id}", with(routes::get_capture))
        .add("GET", "/captures/{id}/activity", with(routes::capture_activity))
        .add("GET", "/conversations", with(routes::list_conversations))
        .add("GET", "/conversations/{id}", with(routes::get_conversation))
        .add("GET", "/usage", with(routes::usage))
        .add("GET", "/speech", with(routes::speech))
        .add("GET", "/destinations", with(routes::destinations))
        .add("GET", "/agent-settings", with(routes::agent_settings))
        .add("PUT", "/agent-settings", with(routes::set_agent_settings))
        .add("GET", "/conversations/{id}/agent-settings", with(routes::thread_agent_settings))
        .add("PUT", "/conversations/{id}/agent-settings", with(routes::set_thread_agent_settings))
        .add("GET", "/events", with(routes::events::feed))
        .add("POST", "/conversations/{id}/archive", with(routes::archive))
        .add("POST", "/conversations/{id}/unarchive", with(routes::unarchive))
        .add("POST", "/conversations/{id}/read", with(routes::mark_read))
        .add("PATCH", "/conversations/{id}", with(routes::rename_conversation))
        .add("DELETE", "/conversations/{id}", with(routes::delete_conversation))
        .add("GET", "/conversations/{id}/handoff", with(routes::handoff_draft))
        .add("POST", "/conversations/{id}/handoff", with(routes::handoff))
        .add("GET", "/handoff/targets", with(routes::handoff_targets))
        .add("POST", "/handoff/targets/recent", with(routes::remember_handoff_target))
        .add("POST", "/captures/{id}/send", with(routes::send_capture))
        .add("POST", "/captures/{id}/cancel", with(routes::cancel_capture))
        .add("GET", "/approvals", with(routes::approvals))
        .add("POST", "/conversations/{id}/approval", with(routes::answer_approval))
        .add("POST", "/captures/{id}/retranscribe", with(routes::retranscribe_capture))
        .add("DELETE", "/captures/{id}", with(routes::remove_capture))
        .add("GET", "/captures/{id}/audio", with(routes::capture_audio))
        .add("POST", "/handoff/t3/connect", with(routes::connect_t3))
        .add("GET", "/handoff/t3/connections", with(routes::t3_connections))
        .add("POST", "/handoff/t3/connections", with(routes::add_t3_connection))
        .add("PATCH", "/handoff/t3/connections/{id}", with(routes::rename_t3_connection))
        .add("DELETE", "/handoff/t3/connections/{id}", with(routes::remove_t3_connection))
        .add("POST", "/handoff/t3/connections/{id}/pair", with(routes::pair_t3_connection));
    // The table is held by a shared pointer, so copies of this handler use one table instead of
    // duplicating it.
    api::Handler protected_group = require_token(
        app, [protected_routes](api::Request& request) { return (*protected_routes)(request); });

    auto public_routes = std::make_shared<Router>(with(routes::not_found));
    public_routes->add("GET", "/health", with(routes::health));

    api::Handler joined = [public_routes,
                           protected_group](api::Request& request) -> asio::awaitable<api::Response> {
        // The path alone decides, not the method. A POST to "/health" therefore stays in the
        // public table and gets its 404 with "GET,HEAD" in `Allow`, without a token being asked
        // for.
        if (public_routes->has_path(request.path)) {
            return (*public_routes)(request);
        }
        return protected_group(request);
    };
    // Logging is the outermost layer, so requests refused by the token check are logged too.
    return log_requests(std::move(joined));
}

} // namespace varnel_server::http
