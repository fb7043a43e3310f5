#pragma once
// What a command capture said and was, reduced to one digest: a launch remembers it for the capture that
// confirmed it, and refuses when the capture has changed since.

#include "server/wire.hpp"

#include <string>

namespace varnel_server::captures::handoff {

// The SHA-256, in lower-case hexadecimal, of the capture's id, thread, times, status, texts, audio length and
// destination. Its reply, reply status, model and read mark do not count: answering the command changes them.
std::string control_fingerprint(const wire::Capture& capture);

} // namespace varnel_server::captures::handoff
