#pragma once
// The plan half of a thread's handoff conversation: a brief prepared for review, the project chosen for it
// and its confirmation.

#include "server/captures/captures.hpp"
#include "server/captures/error.hpp"
#include "server/handoff/commands/intent.hpp"
#include "server/wire.hpp"

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

namespace varnel_server::captures::handoff_intent {

// Prepares and saves a plan draft from the source; a project selected in the kept draft stays selected while
// T3 still lists it.
[[nodiscard]] boost::asio::awaitable<Result<std::string>>
prepare_brief(Captures pipeline, std::string thread_id, std::string capture_id, wire::Conversation source,
              std::optional<varnel_server::handoff::commands::Intent> kept);

// Selects the project the choice names for the saved draft, while the draft still fits the source.
[[nodiscard]] boost::asio::awaitable<Result<std::string>>
choose_plan_project(Captures pipeline, std::string thread_id, std::string capture_id,
                    const wire::Conversation& source,
                    std::optional<varnel_server::handoff::commands::Intent> intent, std::string choice);

// Launches the saved draft's request, once it fits the source and has its project.
[[nodiscard]] boost::asio::awaitable<Result<std::string>>
confirm_draft(Captures pipeline, std::string thread_id, std::string capture_id,
              const wire::Conversation& source,
              const std::optional<varnel_server::handoff::commands::Intent>& intent);

} // namespace varnel_server::captures::handoff_intent
