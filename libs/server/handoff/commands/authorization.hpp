#pragma once
// Whether a capture that authorized a step of a start-work request still stands as it did then.

#include "server/handoff/commands/intent.hpp"
#include "server/wire.hpp"

namespace varnel_server::handoff::commands::start {

// The reply the server stores for a reply that a restart cut off.
inline constexpr std::string_view restart_reply = "[error] server restarted before the reply arrived";

// The capture frozen as it stands: its id, its transcript (empty when it has none) and its raw transcript.
Authorization from_capture(const wire::Capture& capture);
// True when the capture is still the recorded one, unchanged, finished and handled as a handoff command.
bool same_capture(const Authorization& authorization, const wire::Capture& capture);
// True when the thread still holds the recorded capture with its reply pending or done, or cut off by a
// restart: an interrupted launch may then be taken up again.
bool current_for_recovery(const Authorization& authorization, const wire::Conversation& thread);

} // namespace varnel_server::handoff::commands::start
