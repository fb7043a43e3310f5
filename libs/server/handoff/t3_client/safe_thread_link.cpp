#include "server/handoff/t3_client/safe_thread_link.hpp"

#include "server/handoff/mcp/url.hpp"

#include <fmt/format.h>
#include <string>
#include <vector>

namespace varnel_server::handoff::t3_client {
namespace {

bool kept_as_is(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '*' || byte == '-' || byte == '.' || byte == '_';
}

// The application/x-www-form-urlencoded byte serialisation of the text.
std::string form_encoded(std::string_view text) {
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (kept_as_is(byte)) {
            encoded += c;
        } else if (byte == ' ') {
            encoded += '+';
        } else {
            encoded += fmt::format("%{:02X}", byte);
        }
    }
    return encoded;
}

std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> parts;
    if (!path.starts_with('/')) {
        return parts;
    }
    path.remove_prefix(1);
    while (true) {
        const auto slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) {
            return parts;
        }
        path.remove_prefix(slash + 1);
    }
}

} // namespace

bool safe_thread_link(std::string_view link, std::string_view thread_id) {
    const auto url = mcp::parse_url(link);
    if (!url || url->scheme != "https" || url->host != thread_link_host || url->port ||
        !url->userinfo.empty() || url->query || url->fragment) {
        return false;
    }
    const auto parts = segments(url->path);
    return parts.size() == 3 && parts[0] == "threads" && !parts[1].empty() &&
           parts[2] == form_encoded(thread_id);
}

} // namespace varnel_server::handoff::t3_client
