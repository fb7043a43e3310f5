/*
 * Builds the handoff address from the inside out: the id is escaped byte by byte, placed in the
 * route, and the route is appended to the server address.
 */
#include "view/model/handoff/endpoint.hpp"

#include <fmt/format.h>

namespace varnel_desktop::view::model::handoff {
namespace {

bool kept(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '-';
}

} // namespace

std::string path_segment(std::string_view id) {
    std::string out;
    out.reserve(id.size());
    for (const char c : id) {
        // The value must be 0 to 255 for two hex digits: "é" in UTF-8 is C3 A9 and becomes
        // "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if (kept(byte)) {
            out.push_back(c);
        } else {
            out += fmt::format("%{:02X}", byte);
        }
    }
    return out;
}

std::string handoff_path(std::string_view conversation_id) {
    return fmt::format("/conversations/{}/handoff", path_segment(conversation_id));
}

std::string endpoint(std::string_view server_url, std::string_view conversation_id) {
    // No slash is removed, so a server address ending in "/" yields a double one.
    return fmt::format("{}{}", server_url, handoff_path(conversation_id));
}

} // namespace varnel_desktop::view::model::handoff
