#pragma once
// The start-work half of a thread's handoff conversation: one message that both describes a task and asks
// for it to start in T3 at once ("Fix the login redirect. Launch this task in Home T3 and start work now."),
// and the choices of target and project that complete it. The request's state is saved in the thread's
// intent before any answer or launch, so a later choice, or a restart, finds it as it was left.

#include "server/captures/captures.hpp"
#include "server/captures/error.hpp"
#include "server/handoff/commands/command.hpp"
#include "server/handoff/commands/intent.hpp"
#include "server/handoff/records.hpp"
#include "server/wire.hpp"

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

namespace varnel_server::captures::handoff_intent::start {

// The answer to a start-work request, or to a choice of target or project for the thread's pending one. The
// intent is the thread's, if any (always none for a new request, whose thread dropped the earlier one).
[[nodiscard]] boost::asio::awaitable<Result<std::string>>
start_handoff_command(Captures pipeline, wire::Conversation thread, std::string capture_id,
                      varnel_server::handoff::commands::Command command,
                      std::optional<varnel_server::handoff::commands::Intent> intent);

// Where a start-work request can go: every named connection, in list order; without the registry, each
// connection the projects name (ids "legacy" for projects of none), by id.
[[nodiscard]] Result<std::vector<varnel_server::handoff::Identity>>
start_targets(const Captures& pipeline, const std::vector<varnel_server::handoff::Project>& projects);

// Saves the intent while the command capture is still a finished handoff command waiting for its answer.
[[nodiscard]] boost::asio::awaitable<Result<void>>
save_start_intent(Captures pipeline, std::string thread_id, std::string capture_id,
                  varnel_server::handoff::commands::Intent intent);

} // namespace varnel_server::captures::handoff_intent::start
