/*
 * Checks a configured endpoint text in stages (blank, unparsable, disallowed form) and returns the
 * parsed URL or a message saying what to correct.
 */
#include "server/handoff/mcp/endpoint_url.hpp"

#include "common/text.hpp"

namespace varnel_server::handoff::mcp {

bool is_loopback_host(std::string_view host) {
    // The digits-and-dots test keeps out DNS names that merely begin like the address, such as
    // 127.example.com.
    return host == "localhost" || host == "[::1]" ||
           (host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos);
}

std::expected<Url, std::string> endpoint_url(std::string_view text) {
    // Trimming serves this test alone; the parser gets the text as it was given.
    if (varnel::text::trim(text).empty()) {
        return std::unexpected(
            "Set VARNEL_T3_URL on the Varnel host to T3 Code's external MCP URL (for example "
            "http://127.0.0.1:PORT/mcp), then restart Varnel.");
    }
    auto url = parse_url(text);
    if (!url) {
        return std::unexpected("VARNEL_T3_URL is not a valid URL.");
    }
    const bool scheme_allowed =
        url->scheme == "https" || (url->scheme == "http" && is_loopback_host(url->host));
    if (!scheme_allowed || !url->userinfo.empty() || url->query || url->fragment || url->path != "/mcp") {
        return std::unexpected("VARNEL_T3_URL must be HTTPS, or HTTP on loopback, ending in /mcp with no "
                               "credentials, query or fragment.");
    }
    return std::move(*url);
}

} // namespace varnel_server::handoff::mcp
