#pragma once
// What of a thread counts as conversation context: for a brief, for an agent's view of the thread, and for
// telling whether a command draft still fits the thread. Command messages never count, except the task
// written in front of a start-work request.

#include "server/wire.hpp"

#include <optional>
#include <string>
#include <vector>

namespace varnel_server::handoff::commands {

// The capture as context: as it is, a finished start-work request as its inline task alone, or none for a
// held draft and for every other handoff command.
std::optional<wire::Capture> context_capture(const wire::Capture& capture);

// The SHA-256, in lower-case hexadecimal, of each context capture's id, transcript, reply, status and reply
// status: it changes when a message is added, removed, re-transcribed or answered, not when commands come
// and go.
std::string fingerprint(const std::vector<wire::Capture>& captures);

// The fingerprint of the thread's context captures.
std::string context_fingerprint(const wire::Conversation& thread);

} // namespace varnel_server::handoff::commands
