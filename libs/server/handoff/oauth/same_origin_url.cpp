/*
 * Resolves the address before judging it, so a path such as "/token" is accepted on the endpoint's
 * origin, while an absolute address on another host is refused with its own message.
 */
#include "server/handoff/oauth/same_origin_url.hpp"

namespace varnel_server::handoff::oauth {

std::expected<mcp::Url, std::string> same_origin_url(std::string_view text, const mcp::Url& endpoint) {
    auto url = mcp::resolve_url(endpoint, text);
    if (!url) {
        return std::unexpected("T3 returned an invalid OAuth endpoint.");
    }
    if (!url->same_origin(endpoint) || !url->userinfo.empty() || url->query || url->fragment) {
        return std::unexpected("T3's OAuth endpoint is outside the configured server. Varnel will not send "
                               "authorization data there.");
    }
    return std::move(*url);
}

} // namespace varnel_server::handoff::oauth
