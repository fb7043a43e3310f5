/*
 * Builds a request's routes from three of its headers, read through the given lookup. An absent or
 * unusable value is no error: it leaves the direct route or an empty optional.
 */
#include "server/captures/routes.hpp"

#include <algorithm>

namespace varnel_server::captures {
namespace {

constexpr std::size_t client_limit = 120;

bool is_client_text(std::string_view value) {
    // The length is checked before trimming: 118 letters with four spaces around them make 122
    // bytes and are refused.
    return !value.empty() && value.size() <= client_limit &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= 32 && c <= 126; });
}

std::string trimmed(std::string_view value) {
    const auto first = value.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = value.find_last_not_of(' ');
    return std::string(value.substr(first, last - first + 1));
}

} // namespace

Routes routes_of(const HeaderLookup& header) {
    Routes routes;
    const auto route = header("x-varnel-route");
    routes.route = route == "relay" ? wire::CaptureRoute::relay : wire::CaptureRoute::direct;
    if (const auto client_route = header("x-varnel-client-route")) {
        routes.client_route = wire::parse<wire::CaptureRoute>(*client_route);
    }
    // A value of spaces alone passes the check and is kept as an empty string, not as none.
    if (const auto client = header("x-varnel-client"); client && is_client_text(*client)) {
        routes.client = trimmed(*client);
    }
    return routes;
}

} // namespace varnel_server::captures
