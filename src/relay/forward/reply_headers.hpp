#pragma once
// The headers the Mac adds to every sealed answer and to the first record of every event stream, so that a
// device always knows where to find it: the relay's address, the computer's name and the home listener's
// address, each only when there is one (the relay address always, even when empty).

#include "relay/surroundings.hpp"

#include <map>
#include <string>
#include <string_view>

namespace varnel_desktop::relay::forward {

// Ordered by name in byte order, as the sealed header writes them.
using ReplyHeaders = std::map<std::string, std::string>;

// Whether the home listener's address is worked out afresh (a device's `/health`) or may be the one known.
enum class LanAddress : std::uint8_t { as_known, fresh };

[[nodiscard]] ReplyHeaders reply_headers(const relay::Surroundings& around, std::string_view relay_url,
                                         LanAddress lan);

} // namespace varnel_desktop::relay::forward
