#pragma once
// What the server answers a thread's handoff commands with. Each answer says in words what happened and what
// to say next, and its first line is short: the watch shows it alone, cut to 180 characters.

#include "server/handoff/commands/intent.hpp"
#include "server/handoff/records.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::captures::handoff_intent::replies {

inline constexpr std::size_t compact_characters = 180;

inline constexpr std::string_view question =
    "A question does not authorize a handoff. Repeat the confirmation or target/project choice as a direct "
    "instruction if you want to proceed. Nothing was launched.";
inline constexpr std::string_view unsupported =
    "T3 Code is the available coding handoff destination. Claude Code and Codex handoff are not implemented "
    "yet. Say \u201chand off to T3 Code\u201d to prepare a task; nothing has been launched.";
inline constexpr std::string_view clarify =
    "This wording did not authorize a launch. Put the task in its own message, then say a clear standalone "
    "request such as \u201cLaunch this in Home T3 and start work now\u201d, using your target's name. For a "
    "plan to review first, say \u201chand off to T3 Code\u201d. Nothing was launched.";
inline constexpr std::string_view canceled = "Handoff draft canceled. No T3 task was started.";
inline constexpr std::string_view begin_first =
    "Say \u201chand off to T3 Code\u201d first to prepare this thread's brief and choose a project. Nothing "
    "was launched.";
inline constexpr std::string_view context_changed =
    "The conversation changed since this brief was prepared. Say \u201chand off to T3 Code\u201d again to "
    "review the updated context. Nothing was launched.";
inline constexpr std::string_view choose_project_first =
    "Choose a project first: say \u201cuse handoff project\u201d and its number or exact name. Nothing was "
    "launched.";
inline constexpr std::string_view project_unclear =
    "That project is missing or ambiguous. Say \u201cuse handoff project\u201d followed by a number from the "
    "list, or the exact project name.";
inline constexpr std::string_view launch_uncertain =
    "The T3 launch was already submitted and its result is uncertain. Say \u201cconfirm T3 handoff\u201d to "
    "recover the same saved request, or check T3. Cancel here does not stop a task in T3.";
inline constexpr std::string_view no_projects =
    "Add a project in T3 Code first, then say \u201chand off to T3 Code\u201d again.";
inline constexpr std::string_view no_task =
    "Describe the coding task in this thread first, then say \u201chand off to T3 Code\u201d. Nothing was "
    "launched.";

inline constexpr std::string_view start_without_task =
    "Describe the task first, or include the idea before your launch-and-start-work request. Nothing was "
    "launched.";
inline constexpr std::string_view no_start_request =
    "Make a launch-and-start-work request first, or say \u201chand off to T3 Code\u201d to prepare a plan. "
    "Nothing was launched.";
inline constexpr std::string_view start_changed =
    "The task or start-work request changed. Make a new launch-and-start-work request with the updated "
    "task. Nothing was launched.";
inline constexpr std::string_view target_unclear =
    "That target is missing or ambiguous. Say \u201cuse handoff target\u201d and its number from the list. "
    "Nothing was launched.";
inline constexpr std::string_view choose_target_first =
    "Choose the T3 target first: say \u201cuse handoff target\u201d and its number. Nothing was launched.";
inline constexpr std::string_view target_project_unclear =
    "That project is missing or ambiguous. Say \u201cuse handoff project\u201d and its number from this "
    "target's list. Nothing was launched.";
inline constexpr std::string_view target_without_projects =
    "That target has no available projects. Check its connection and registered projects, then repeat your "
    "start-work request. Nothing was launched.";
inline constexpr std::string_view too_long =
    "The task is too long to hand off without truncating it. Open Hand off to review and shorten the brief "
    "before starting work. Nothing was launched.";

// A launch that already has its task in T3.
std::string already_handed_off(const varnel_server::handoff::Receipt& receipt);
// A launch of a reviewed plan or a confirmed request.
std::string handed_off(const varnel_server::handoff::Receipt& receipt);
// A start-work request launched at once.
std::string started_work(const varnel_server::handoff::Receipt& receipt);

// A prepared plan draft: the selection (or the first projects to choose from), every project, the brief.
std::string plan_draft(const varnel_server::handoff::commands::Intent& intent);
// A project selected for a plan draft, asking for the confirmation.
std::string project_selected(const varnel_server::handoff::Project& project, std::string_view title);

// A start-work request whose target is still to be chosen, listing every target.
std::string choose_target(const std::vector<varnel_server::handoff::Identity>& targets);
// A start-work request whose project is still to be chosen from the target's projects.
std::string choose_target_project(const std::vector<varnel_server::handoff::Project>& projects,
                                  bool task_written_in_request);
// A start-work request with its own task text, which needs a confirmation of its own.
std::string confirm_separately(const varnel_server::handoff::Project& project, std::string_view brief);

// The answer of a command that ended in an error.
std::string not_completed(std::string_view error_text);
// The first line of the answer, cut to the compact length.
std::string compact(std::string_view answer);

} // namespace varnel_server::captures::handoff_intent::replies
