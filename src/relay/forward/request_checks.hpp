#pragma once
// What a device may ask of the local server through the Mac: the methods, the paths and the header values
// that are passed on. A path goes to the server byte for byte, so it must not be one that a client or the
// server's router would cut ("#") or squash (".." segments) into another route, and a header value must not
// be able to end its line and write headers of its own.

#include <string_view>

namespace varnel_desktop::relay::forward {

// One of "GET", "PUT", "POST", "PATCH", "DELETE", exactly so.
[[nodiscard]] bool allowed_method(std::string_view method);

// Begins with "/", holds only printable ASCII other than space (0x21 to 0x7E) and no "#", and has no ".."
// segment before its query. The query is passed on as it is.
[[nodiscard]] bool forwardable_path(std::string_view path);

// A forwardable path that is "/events" or "/events?" followed by a query.
[[nodiscard]] bool stream_path(std::string_view path);

// No byte below 0x20 and no 0x7F.
[[nodiscard]] bool sendable_value(std::string_view value);

// Whether two header names are the same, ignoring ASCII case.
[[nodiscard]] bool same_name(std::string_view a, std::string_view b);

} // namespace varnel_desktop::relay::forward
