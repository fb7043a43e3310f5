/*
 * Checks and normalizes the two values a user types, returning either the form to keep or a
 * sentence to show. The functions keep no state, and normalize_endpoint is stable enough to
 * compare its result with stored text.
 */
#include "server/handoff/connections/naming.hpp"

#include "common/text.hpp"
#include "server/handoff/mcp/endpoint_url.hpp"
#include "server/handoff/mcp/url.hpp"

namespace varnel_server::handoff::connections {
namespace {

constexpr std::string_view bad_name =
    "A connection name must contain 1 to 80 characters without control characters.";
constexpr std::string_view not_a_url = "Enter T3's HTTPS server URL, or an HTTP loopback URL.";

bool is_control(char32_t c) {
    // The C0 range, then DEL with the C1 range.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

} // namespace

std::expected<std::string, std::string> validate_name(std::string_view name) {
    const std::string_view trimmed = varnel::text::trim(name);
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < trimmed.size(); ++count) {
        // next_scalar moves pos forward, so count grows by characters, not bytes: "é" is two bytes
        // in UTF-8 but counts once.
        if (is_control(varnel::text::next_scalar(trimmed, pos))) {
            return std::unexpected(std::string(bad_name));
        }
    }
    if (count == 0 || count > max_name_characters) {
        return std::unexpected(std::string(bad_name));
    }
    return std::string(trimmed);
}

std::expected<std::string, std::string> normalize_endpoint(std::string_view endpoint) {
    auto url = mcp::parse_url(varnel::text::trim(endpoint));
    if (!url) {
        return std::unexpected(std::string(not_a_url));
    }
    // Only an empty path is filled in; any other path is left for endpoint_url to judge.
    if (url->path == "/") {
        url->path = "/mcp";
    }
    auto accepted = mcp::endpoint_url(url->text());
    if (!accepted) {
        return std::unexpected(std::move(accepted.error()));
    }
    return accepted->text();
}

bool is_local_endpoint(std::string_view endpoint) {
    const auto url = mcp::parse_url(endpoint);
    // A text that does not parse stops at the first operand, before the host is read.
    return url && mcp::is_loopback_host(url->host);
}

} // namespace varnel_server::handoff::connections
