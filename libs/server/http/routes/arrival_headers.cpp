/*
 * Works out how a request arrived from its route and client headers. The overload for a request
 * wraps header_text in a lookup, and the one for a lookup holds the rules, so these can run
 * without a request. An unusable header never fails the request; it is treated as absent.
 */
#include "server/http/routes/arrival_headers.hpp"

#include <algorithm>

namespace varnel_server::http::routes {
namespace {

constexpr std::size_t client_limit = 120;

// The limit counts the bytes before trimming, so outer spaces use up part of the 120.
bool is_client_text(std::string_view value) {
    return !value.empty() && value.size() <= client_limit &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= 32 && c <= 126; });
}

// For "  tv " the first kept index is 2 and the last is 3, so two bytes are copied from index 2.
// Text of spaces alone gives an empty string.
std::string trimmed(std::string_view value) {
    const auto first = value.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = value.find_last_not_of(' ');
    return std::string(value.substr(first, last - first + 1));
}

} // namespace

captures::Arrival arrival_of(const HeaderLookup& header) {
    captures::Arrival arrival;
    const auto route = header("x-varnel-route");
    // Repeated headers are joined before this comparison, so two `relay` values read as "relay,
    // relay" and count as direct.
    arrival.route = route == "relay" ? wire::CaptureRoute::relay : wire::CaptureRoute::direct;
    if (const auto client_route = header("x-varnel-client-route")) {
        arrival.client_route = wire::parse<wire::CaptureRoute>(*client_route);
    }
    if (const auto client = header("x-varnel-client"); client && is_client_text(*client)) {
        arrival.client = trimmed(*client);
    }
    return arrival;
}

captures::Arrival arrival_of(const api::Request& request) {
    return arrival_of([&request](std::string_view name) { return header_text(request, name); });
}

std::optional<std::string> header_text(const api::Request& request, std::string_view name) {
    const auto values = request.header_values(name);
    if (values.empty()) {
        return std::nullopt;
    }
    std::string joined;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // One unreadable value drops the whole header, including the values already joined.
        if (!api::is_visible_ascii(values[i])) {
            return std::nullopt;
        }
        if (i > 0) {
            joined += ", ";
        }
        joined += values[i];
    }
    return joined;
}

} // namespace varnel_server::http::routes
