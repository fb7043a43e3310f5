/*
 * Tests a capture's words against the command parser, provided a handoff answer has been
 * installed.
 */
#include "server/captures/turns/handoff_command.hpp"

#include "server/captures/core.hpp"
#include "server/handoff/commands/command.hpp"

namespace varnel_server::captures::turns {

bool is_handoff_command(const Core& core, const wire::Capture& capture) {
    namespace commands = varnel_server::handoff::commands;
    // Without an installed answer, command words stay an ordinary message.
    return core.handoff_answer.load() != nullptr &&
           commands::command(commands::command_text(capture)).has_value();
}

} // namespace varnel_server::captures::turns
