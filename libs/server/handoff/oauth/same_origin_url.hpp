#pragma once
// An OAuth address T3 names, resolved against the MCP endpoint and accepted only on the endpoint's own
// origin: nothing of an authorization is ever sent to another server.

#include "server/handoff/mcp/url.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace varnel_server::handoff::oauth {

// Same scheme, host and port (default ports filled in), and no user name, password, query or fragment.
[[nodiscard]] std::expected<mcp::Url, std::string> same_origin_url(std::string_view text,
                                                                   const mcp::Url& endpoint);

} // namespace varnel_server::handoff::oauth
