/*
 * Builds the handoff answers as plain text from projects, receipts and intents, without reading or
 * changing any stored state. Several answers put the outcome or the next step on the first line
 * and details below, because compact keeps only the start of that line as the short form. Numbers
 * shown to the user start at 1 and follow the order of the given list, so that order must match
 * the one a later choice is resolved against.
 */
#include "server/captures/handoff_intent/replies.hpp"

#include "server/handoff/project_selection/project_selection.hpp"
#include "server/text/cutting.hpp"

#include <fmt/format.h>

namespace varnel_server::captures::handoff_intent::replies {
namespace {

using varnel_server::handoff::display_name;
using varnel_server::handoff::Project;
using varnel_server::handoff::Receipt;

std::string link(const Receipt& receipt) {
    // The address goes on a line of its own, which keeps it out of the short form. A receipt
    // without one adds nothing, not even an empty line.
    return receipt.thread_url ? "\n" + *receipt.thread_url : std::string();
}

// "1. Home · api (/src/api)", one line per project, numbered from 1.
std::string numbered_projects(const std::vector<Project>& projects) {
    std::string out;
    for (std::size_t n = 0; n < projects.size(); ++n) {
        // The break goes before every entry but the first, so the text has no trailing newline and
        // an empty list gives an empty text.
        if (n > 0) {
            out += '\n';
        }
        out += fmt::format("{}. {} ({})", n + 1, display_name(projects[n]), projects[n].workspace_root);
    }
    return out;
}

std::string plan_head(const varnel_server::handoff::commands::Intent& intent) {
    const Project* selected = nullptr;
    if (intent.selected_project_id) {
        // Points into intent.projects, so it is valid only as long as the intent. It is null when
        // the selected id is not in the list, and the answer then asks for a choice as if none had
        // been made.
        selected = varnel_server::handoff::project_selection::project_by_id(intent.projects,
                                                                            *intent.selected_project_id);
    }
    if (selected) {
        return fmt::format(
            "Selected T3 project: {} ({}). Review this project and brief, then say \u201cconfirm T3 "
            "handoff\u201d. This creates a new worktree from its current HEAD in plan mode with permission "
            "prompts in T3; uncommitted changes are not copied. To change projects, say \u201cuse handoff "
            "project\u201d and its number.",
            display_name(*selected), selected->workspace_root);
    }
    std::string first_two;
    // Only two names, each cut to 24, so that the instruction after them stays near the start of
    // the line. With three projects the third is missing here but appears in the full list that
    // plan_draft adds.
    for (std::size_t n = 0; n < intent.projects.size() && n < 2; ++n) {
        if (n > 0) {
            first_two += "; ";
        }
        first_two += fmt::format("{} {}", n + 1, text::prefix(display_name(intent.projects[n]), 24));
    }
    return fmt::format("Choose a T3 project: {}. Say \u201cuse handoff project\u201d and its number.",
                       first_two);
}

} // namespace

std::string already_handed_off(const Receipt& receipt) {
    return fmt::format("Already handed off to T3 Code \u00b7 {}. Continue in T3.{}", receipt.project_name,
                       link(receipt));
}

std::string handed_off(const Receipt& receipt) {
    return fmt::format("Handed off to T3 Code \u00b7 {}. Continue in T3.{}", receipt.project_name,
                       link(receipt));
}

std::string started_work(const Receipt& receipt) {
    return fmt::format("Started work in T3 Code \u00b7 {}. New worktree, with permission prompts in T3.{}",
                       receipt.project_name, link(receipt));
}

std::string plan_draft(const varnel_server::handoff::commands::Intent& intent) {
    // The head comes first because it alone feeds the short form. The whole list and the whole
    // brief follow uncut, since the user is asked to review them before confirming.
    return fmt::format("{}\n\nAll projects (or say the exact name after \u201cuse handoff "
                       "project\u201d):\n{}\n\nNothing has "
                       "launched. Review this brief, or edit it in desktop Hand off:\n{}\n\nSay \u201ccancel "
                       "handoff\u201d to "
                       "discard the draft. Claude Code and Codex are not available yet.",
                       plan_head(intent), numbered_projects(intent.projects), intent.request.prompt);
}

std::string project_selected(const Project& project, std::string_view title) {
    const std::string label = display_name(project);
    // The label appears twice: cut to 40 in the short first line, then in full in the question
    // below it, where the exact project matters.
    return fmt::format(
        "T3 \u00b7 {}: new worktree, plan, approvals. Say \u201cconfirm T3 handoff\u201d or \u201ccancel "
        "handoff\u201d.\n\nStart \u201c{}\u201d in T3 Code \u00b7 {}? This sends the reviewed conversation "
        "brief to T3, creates a new worktree from this project's current HEAD, and starts in plan mode with "
        "permission prompts in T3. Uncommitted changes are not copied. Project: {}",
        text::prefix(label, 40), title, label, project.workspace_root);
}

std::string choose_target(const std::vector<varnel_server::handoff::Identity>& targets) {
    std::string out =
        "The requested T3 target is missing or ambiguous. Choose a target: say \u201cuse handoff "
        "target\u201d and its number. Nothing was launched.";
    // Each entry brings its own line break, so an empty list leaves just the sentence. The
    // endpoint is added where there is one, which helps to tell targets of the same name apart.
    for (std::size_t n = 0; n < targets.size(); ++n) {
        out += fmt::format("\n{}. {}", n + 1, targets[n].name);
        if (targets[n].endpoint) {
            out += fmt::format(" ({})", *targets[n].endpoint);
        }
    }
    return out;
}

std::string choose_target_project(const std::vector<Project>& projects, bool task_written_in_request) {
    // When the task was written in the request itself, choosing a project is not enough and a
    // confirmation must follow. Otherwise the choice completes the request, and the answer says so
    // beforehand.
    const std::string_view next =
        task_written_in_request
            ? "Then review the brief and say \u201cconfirm T3 handoff\u201d to start work."
            : "This completes your request to start work with permission prompts in T3.";
    return fmt::format(
        "Choose a T3 project: say \u201cuse handoff project\u201d and its number. {} Nothing has "
        "launched.\n{}",
        next, numbered_projects(projects));
}

std::string confirm_separately(const Project& project, std::string_view brief) {
    // The brief stands last, after an empty line, so its length cannot push the instructions out
    // of the first line.
    return fmt::format(
        "Your message combines task content and launch wording, so it needs separate confirmation. Nothing "
        "was launched. Review this brief for T3 \u00b7 {} ({}), then say \u201cconfirm T3 handoff\u201d to "
        "start implementing in a new worktree with permission prompts in T3, or \u201ccancel handoff\u201d. "
        "Uncommitted changes are not copied.\n\n{}",
        display_name(project), project.workspace_root, brief);
}

std::string not_completed(std::string_view error_text) {
    // handle_handoff_intent puts every error through this, so the error text should read as a
    // sentence for the user.
    return fmt::format("Handoff was not completed: {}", error_text);
}

std::string compact(std::string_view answer) {
    // The first line is taken before the cut, so a short first line is never filled up with text
    // from the next one. For "Handed off" with an address below it, the address is left out.
    return std::string(text::prefix(text::first_line(answer), compact_characters));
}

} // namespace varnel_server::captures::handoff_intent::replies
