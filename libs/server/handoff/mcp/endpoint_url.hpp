#pragma once
// The one form a T3 MCP endpoint may take: https to any host, or plain http to this computer only (so that a
// bearer token or a pairing code never crosses a network in the clear); no user name, password, query or
// fragment; the path exactly "/mcp". Its serialised text is the endpoint text used everywhere else.

#include "server/handoff/mcp/url.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace varnel_server::handoff::mcp {

[[nodiscard]] std::expected<Url, std::string> endpoint_url(std::string_view text);

// localhost, an IPv4 address whose first octet is 127, or ::1; nothing else, no IPv4 address in IPv6 form.
bool is_loopback_host(std::string_view host);

} // namespace varnel_server::handoff::mcp
