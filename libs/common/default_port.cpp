/*
 * Looks up a scheme's port by exact, case-sensitive comparison, with no normalising of its own.
 */
#include "common/default_port.hpp"

namespace varnel::url {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    // "HTTP", "http:" and an empty scheme all end here.
    return std::nullopt;
}

} // namespace varnel::url
