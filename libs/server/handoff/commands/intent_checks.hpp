#pragma once
// Whether a saved command draft still fits its thread, and whether a control capture authorizes a launch.

#include "server/handoff/commands/intent.hpp"
#include "server/handoff/records.hpp"
#include "server/wire.hpp"

#include <optional>

namespace varnel_server::handoff::commands {

// True while no message that counts as context came, went or changed since the draft was made, and, for a
// start-work draft, the capture that made it still stands with its reply pending or done.
bool intent_current(const wire::Conversation& thread, const Intent& intent);

} // namespace varnel_server::handoff::commands

namespace varnel_server::handoff::commands::start {

// True when the capture confirms the launch in so many words, or when it is the still unchanged capture
// whose start-work request (or whose choice completing one) the saved draft records as authorizing exactly
// this request in work mode.
bool authorizes_capture(const wire::Capture& capture, const Request& request,
                        const std::optional<Intent>& intent);

} // namespace varnel_server::handoff::commands::start
