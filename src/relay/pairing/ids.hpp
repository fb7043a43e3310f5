#pragma once
// The one rule for ids that come from outside (the relay service, a device) before they are kept in
// `relay.json`, used as keys or written to the log: 1 to 64 bytes, each an ASCII letter, an ASCII digit, "-"
// or "_". Such an id can't carry a path, a line break or a quote, and is never long.

#include <cstddef>
#include <string_view>

namespace varnel_desktop::relay::pairing {

inline constexpr std::size_t id_length_limit = 64;

bool well_formed_id(std::string_view id);

} // namespace varnel_desktop::relay::pairing
