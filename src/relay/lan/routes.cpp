/*
 * Sorts a request by its method and exact path into a route value and gives the body size allowed
 * for a path. Both functions share the pairing prefix, and whatever matches no route becomes
 * NotFound.
 */
#include "relay/lan/routes.hpp"

#include <algorithm>

namespace varnel_desktop::relay::lan {
namespace {

constexpr std::string_view pair_prefix = "/v1/pair/";
constexpr std::size_t longest_code = 8;

bool is_code(std::string_view text) {
    return !text.empty() && text.size() <= longest_code &&
           std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The path must start with pair_prefix, as route_of checks; substr would throw on a shorter one.
Route pairing_route(std::string_view method, std::string_view path) {
    const std::string_view rest = path.substr(pair_prefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return route::NotFound{};
    }
    const std::string_view code = rest.substr(0, slash);
    // The step is all that follows the first slash, so "hello/x" or "hello?a" matches none and is
    // not found.
    const std::string_view step = rest.substr(slash + 1);
    if (!is_code(code)) {
        return route::NotFound{};
    }
    // The route owns its copy of the code and does not depend on the path's storage.
    std::string owned(code);
    if (method == "POST" && step == "hello") {
        return route::PairHello{std::move(owned)};
    }
    if (method == "POST" && step == "reveal") {
        return route::PairReveal{std::move(owned)};
    }
    if (method == "GET" && step == "result") {
        return route::PairResult{std::move(owned)};
    }
    return route::NotFound{};
}

} // namespace

std::size_t body_limit(std::string_view path) {
    if (path == "/v1/forward") {
        return 1'048'576;
    }
    if (path == "/v1/stream") {
        return 65'536;
    }
    if (path.starts_with(pair_prefix)) {
        return 4'096;
    }
    // Other paths, "/health" among them, may carry no body.
    return 0;
}

Route route_of(std::string_view method, std::string_view path) {
    if (method == "GET" && path == "/health") {
        return route::Health{};
    }
    if (method == "POST" && path == "/v1/forward") {
        return route::Forward{};
    }
    if (method == "POST" && path == "/v1/stream") {
        return route::Stream{};
    }
    if (path.starts_with(pair_prefix)) {
        return pairing_route(method, path);
    }
    return route::NotFound{};
}

} // namespace varnel_desktop::relay::lan
