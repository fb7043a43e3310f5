/*
 * Byte-by-byte checks on a request's method, path and headers. Nothing is decoded or rewritten:
 * text passes as it stands or is refused.
 */
#include "relay/forward/request_checks.hpp"

#include <algorithm>
#include <array>

namespace varnel_desktop::relay::forward {
namespace {

constexpr std::array<std::string_view, 5> methods = {"GET", "PUT", "POST", "PATCH", "DELETE"};

bool has_dot_dot_segment(std::string_view path) {
    for (;;) {
        const auto slash = path.find('/');
        // Only a whole segment counts: "/a/../b" is refused, "/a..b" is not. Without a further
        // slash, substr takes the rest, so a closing "/.." is caught too.
        if (path.substr(0, slash) == "..") {
            return true;
        }
        if (slash == std::string_view::npos) {
            return false;
        }
        path.remove_prefix(slash + 1);
    }
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool allowed_method(std::string_view method) {
    return std::ranges::find(methods, method) != methods.end();
}

bool forwardable_path(std::string_view path) {
    if (!path.starts_with('/')) {
        return false;
    }
    const bool printable =
        std::ranges::all_of(path, [](char c) { return c >= 0x21 && c <= 0x7E && c != '#'; });
    // The query is cut off first, so "/x?next=/../y" passes; without a "?" the whole path is
    // looked at.
    return printable && !has_dot_dot_segment(path.substr(0, path.find('?')));
}

bool stream_path(std::string_view path) {
    return forwardable_path(path) && (path == "/events" || path.starts_with("/events?"));
}

bool sendable_value(std::string_view value) {
    return std::ranges::none_of(value, [](char c) {
        // Where char is signed, a byte such as 0xC3 would be negative and refused as a control
        // byte without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

} // namespace varnel_desktop::relay::forward
