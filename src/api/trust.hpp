#pragma once
// Where this Mac's token may go. It goes over https to any address, over plain http only to this computer
// (a loopback address or "localhost"), and only to a listener that has proved it holds the token. A proof
// that succeeded is remembered for its address and token for the life of the process, so the desktop's own
// calls prove once rather than before every request; a failed proof is not remembered.

#include "api/client.hpp"

#include <string>
#include <string_view>

namespace varnel_desktop::api {

// Fails as `unverified`, with a `server_unverified` text, when `base` is plain http to another computer, or
// is no http or https address at all.
[[nodiscard]] Outcome<void> token_may_go_to(std::string_view base);

// Succeeds once the token may go to `base` (trailing "/" ignored) and the listener there has proved it
// holds it, now or earlier; the failure is `proven_token`'s.
[[nodiscard]] Outcome<void> cleared_for(std::string_view base, const std::string& token);

} // namespace varnel_desktop::api
