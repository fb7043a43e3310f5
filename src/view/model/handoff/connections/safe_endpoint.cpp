/*
 * Parses the address once and rejects it at the first rule it breaks, leaving the scheme and host
 * to decide last.
 */
#include "view/model/handoff/connections/safe_endpoint.hpp"

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace varnel_desktop::view::model::handoff::connections {
namespace {

// The IPv6 entry keeps its brackets because the parsed host is returned with them.
constexpr std::array<std::string_view, 3> loopback_hosts{"localhost", "127.0.0.1", "[::1]"};

} // namespace

bool safe_endpoint(std::string_view text) {
    if (text.find('#') != std::string_view::npos) {
        return false;
    }
    const auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) {
        return false;
    }
    const boost::urls::url_view& url = *parsed;
    // An authority can exist with an empty host, so both are tested.
    if (!url.has_authority() || url.encoded_host().empty() || url.has_userinfo() || url.has_query()) {
        return false;
    }
    if (url.scheme_id() == boost::urls::scheme::https) {
        return true;
    }
    // Compared as written: "LOCALHOST" or "127.1" are not taken for the loopback host.
    const std::string_view host = url.encoded_host();
    return url.scheme_id() == boost::urls::scheme::http &&
           std::ranges::find(loopback_hosts, host) != loopback_hosts.end();
}

} // namespace varnel_desktop::view::model::handoff::connections
