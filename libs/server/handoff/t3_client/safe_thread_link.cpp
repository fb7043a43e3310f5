#include "server/handoff/t3_client/safe_thread_link.hpp"

#include "server/handoff/mcp/url.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cctype>
#include <fmt/format.h>
#include <optional>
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

// A dot segment, escaped or not: a browser would resolve it, so the link would open another page than the
// one its segments name.
bool dot_segment(std::string_view segment) {
    std::string lowered(segment);
    std::ranges::transform(lowered, lowered.begin(),
                           [](char c) { return static_cast<char>(std::tolower(c)); });
    return lowered == "." || lowered == ".." || lowered == "%2e" || lowered == ".%2e" || lowered == "%2e." ||
           lowered == "%2e%2e";
}

// The path's segments as written, escapes kept: reading the address resolves "%2F" into a slash, which
// would let an escaped slash pass for a separator.
std::optional<std::vector<std::string>> segments_as_written(std::string_view link) {
    const auto parsed = boost::urls::parse_absolute_uri(link);
    if (!parsed) {
        return std::nullopt;
    }
    std::string_view path = parsed->encoded_path();
    if (!path.starts_with('/')) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    for (path.remove_prefix(1);;) {
        const auto slash = path.find('/');
        parts.emplace_back(path.substr(0, slash));
        if (dot_segment(parts.back())) {
            return std::nullopt;
        }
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
    const auto parts = segments_as_written(link);
    return parts && parts->size() == 3 && (*parts)[0] == "threads" && !(*parts)[1].empty() &&
           (*parts)[2] == form_encoded(thread_id);
}

} // namespace varnel_server::handoff::t3_client
