#pragma once
// Whether a capture is a handoff command, which its thread's hand-off answers instead of an agent.

#include "server/wire.hpp"

namespace varnel_server::captures {
struct Core;
} // namespace varnel_server::captures

namespace varnel_server::captures::turns {

// True when the coding handoff is enabled and the capture's words (as transcribed, before any clean-up)
// read as one of its commands.
bool is_handoff_command(const Core& core, const wire::Capture& capture);

} // namespace varnel_server::captures::turns
