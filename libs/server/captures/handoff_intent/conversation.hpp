#pragma once
// A thread's handoff conversation: what the server does, with no agent involved, when a message of the
// thread is a handoff command. It prepares a brief and lists the T3 projects, keeps the user's choices in the
// thread's saved intent between messages, launches when the user confirms (or asks for work to start at
// once), and answers every command on the command's own capture, as an agent's reply would be, so that the
// watch, the phone and the desktop read it alike. Nothing is held in memory between two commands: each is
// answered from what the thread has stored when it is handled.
//
//     pipeline.hand_off().set_handoff_answer(handoff_intent::handle_handoff_intent);

#include "server/captures/captures.hpp"
#include "server/captures/error.hpp"
#include "server/handoff/commands/command.hpp"

#include <boost/asio/awaitable.hpp>
#include <string>

namespace varnel_server::captures::handoff_intent {

// True when the capture was a handoff command and is finished with (answered, or withdrawn before its
// turn), false when it is no command and goes to the thread's agent.
[[nodiscard]] boost::asio::awaitable<bool> handle_handoff_intent(Captures pipeline, std::string capture_id);

// The answer to the command of capture `capture_id` of the thread, as things stand now.
[[nodiscard]] boost::asio::awaitable<Result<std::string>>
handoff_command(Captures pipeline, std::string thread_id, std::string capture_id,
                varnel_server::handoff::commands::Command command);

} // namespace varnel_server::captures::handoff_intent
