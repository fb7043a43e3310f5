#pragma once
// The port a URL of a special scheme (the WHATWG URL standard's list) means when it names none.

#include <cstdint>
#include <optional>
#include <string_view>

namespace varnel::url {

// 80 for http and ws, 443 for https and wss, 21 for ftp; none for any other scheme (lower-case expected).
std::optional<std::uint16_t> default_port(std::string_view scheme);

} // namespace varnel::url
