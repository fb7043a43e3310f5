#pragma once
// A thread's handoff as the desktop's drawer reviews it: the brief and title, the mode, the projects to
// choose from with a suggestion per connection, the remembered target, whether a launch or a retry can go
// now, and the one sentence that says what happens next. Built afresh for every request from the thread and
// its saved handoff; nothing is written. Failures of T3 itself never fail it: they become its sentence.

#include "api-records/handoff_review.hpp"
#include "server/captures/captures.hpp"
#include "server/captures/error.hpp"

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

namespace varnel_server::captures::handoff {

using varnel_api_records::handoff::Draft;

namespace draft_texts {
inline constexpr std::string_view not_connected = "Add a named T3 connection, then enter its pairing code.";
inline constexpr std::string_view handed_off =
    "Handed off to T3 Code. Continue in T3; Varnel does not monitor the task.";
inline constexpr std::string_view starts_working =
    "Starts work in a new worktree, with permission prompts in T3.";
inline constexpr std::string_view starts_planning =
    "Starts in a new worktree, in plan mode, with permission prompts in T3.";
inline constexpr std::string_view no_projects = "Add a project in T3 Code, then refresh.";
inline constexpr std::string_view unverified_before = "Could not verify the original T3 authorization: ";
inline constexpr std::string_view unverified_after =
    " Check T3 or refresh to try again; the saved request remains unchanged.";
inline constexpr std::string_view authorization_changed =
    "T3 authorization changed after a launch was attempted. Check T3 for the task before taking further "
    "action; Varnel will not risk launching it twice.";
inline constexpr std::string_view retry_after_error =
    " Retry uses the same saved request and cannot change its brief or project.";
inline constexpr std::string_view submitted =
    "A launch was submitted. Retry checks the same request; it does not create a fresh task.";
} // namespace draft_texts

// The draft of the thread; a deleted thread is a conflict and an unknown one "unknown conversation". The
// state lock is held only for the reads of the thread and its saved handoff, never while T3 is asked.
[[nodiscard]] boost::asio::awaitable<Result<Draft>> handoff_draft(Captures captures, std::string thread_id);

} // namespace varnel_server::captures::handoff
