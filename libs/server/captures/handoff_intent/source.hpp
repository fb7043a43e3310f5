#pragma once
// What of a thread a brief is made from: the messages before the command, less every other command.

#include "server/wire.hpp"

#include <string_view>

namespace varnel_server::captures::handoff_intent {

// A copy of the thread with its handoff title and, in order, the context of the captures that come before
// the first one with that id (all of them when none has it); the command and what followed it are left out.
wire::Conversation source(const wire::Conversation& thread, std::string_view capture_id);

} // namespace varnel_server::captures::handoff_intent
