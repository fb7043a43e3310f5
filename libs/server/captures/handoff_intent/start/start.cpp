/*
 * Turns a start-work command, or a later choice of target or project, into an answer in words or a
 * launch. A new request fetches the projects and targets and builds an intent, while a choice
 * edits the pending one; either can end early with an answer, and then no intent is saved. An
 * intent that gets through meets one decision, which returns the first thing still needed or
 * records the authorization. The result is saved under a fresh check of the command capture, and
 * the launch follows only if nothing was left to ask.
 */
#include "server/captures/handoff_intent/start/start.hpp"

#include "server/captures/handoff/launches.hpp"
#include "server/captures/handoff_intent/replies.hpp"
#include "server/captures/handoff_intent/source.hpp"
#include "server/captures/stored.hpp"
#include "server/handoff/brief/brief.hpp"
#include "server/handoff/commands/authorization.hpp"
#include "server/handoff/commands/context.hpp"
#include "server/handoff/commands/intent_checks.hpp"
#include "server/handoff/commands/normal_form.hpp"
#include "server/handoff/commands/start_command.hpp"
#include "server/handoff/project_selection/project_selection.hpp"
#include "server/handoff/tables/handoff_tables.hpp"

#include <algorithm>

namespace varnel_server::captures::handoff_intent::start {
namespace {

namespace asio = boost::asio;
namespace brief = varnel_server::handoff::brief;
namespace commands = varnel_server::handoff::commands;
namespace kind = varnel_server::handoff::commands::command_kind;
namespace selection = varnel_server::handoff::project_selection;
using varnel_server::handoff::Project;
using varnel_server::handoff::commands::Intent;
using varnel_server::handoff::commands::start::StartState;

constexpr std::string_view not_connected = "Connect a named T3 target in Varnel first.";
constexpr std::string_view request_withdrawn =
    "The start-work request was canceled or changed. Nothing new was launched.";

// The project a start-work request settles on among its target's projects: the one it names, else the one
// the conversation suggests.
std::optional<Project> pick_project(const std::optional<std::string>& requested,
                                    const wire::Conversation& source, const std::vector<Project>& offered) {
    // A project named in the request is looked up by that name alone. When the lookup finds none,
    // the suggestion is not tried, so a mistyped name ends in a question and not in a launch
    // somewhere else.
    if (requested) {
        return commands::start::project_choice(*requested, offered);
    }
    if (const Project* suggested = selection::suggest_project(source, offered)) {
        return *suggested;
    }
    return std::nullopt;
}

std::optional<std::string> id_of(const std::optional<Project>& project) {
    return project ? std::optional(project->id) : std::nullopt;
}

// The intent of a new start-work request, or the answer that ends it before anything is saved.
[[nodiscard]] asio::awaitable<Result<std::variant<Intent, std::string>>>
new_request(Captures pipeline, const wire::Capture& capture, wire::Conversation source,
            const commands::start::StartCommand& asked) {
    // The source thread stops before the command capture, so a task written in the command has to
    // be put back here. It goes in ahead of the fingerprint, the empty check and the prompt, which
    // all read these captures.
    if (!asked.inline_task.empty()) {
        // The task written in the request becomes the last message of the brief.
        if (auto task = commands::context_capture(capture)) {
            source.captures.push_back(std::move(*task));
        }
    }
    const std::string fingerprint = commands::fingerprint(source.captures);
    // Checked after the inline task is added, so a thread whose first message carries its own task
    // passes. It also ends a request with nothing to hand off before the transport is asked for
    // projects.
    if (source.captures.empty()) {
        co_return std::string(replies::start_without_task);
    }
    const auto transport = pipeline.handoff_transport();
    if (!transport) {
        co_return std::unexpected(Error::with_message(Error::Kind::upstream, std::string(not_connected)));
    }
    auto listed = co_await transport->projects();
    if (!listed) {
        co_return std::unexpected(Error::with_message(Error::Kind::upstream, std::move(listed.error())));
    }
    auto targets = start_targets(pipeline, *listed);
    if (!targets) {
        co_return std::unexpected(std::move(targets.error()));
    }
    // Only a single match settles the target. With two connections matching the same name, or with
    // none, the id stays empty and decide() answers with the list of targets.
    const auto matches = commands::start::target_matches(asked.target, *targets);
    const auto target_id = matches.size() == 1 ? std::optional(matches.front().id) : std::nullopt;
    const auto project =
        pick_project(asked.requested_project, source, selection::projects_of_target(*listed, target_id));
    std::string prompt = brief::brief_for_mode(source, varnel_server::handoff::InteractionMode::work);
    // A shortened brief is recognized by the note at its end, so this is read before the prompt is
    // moved into the intent. decide() refuses to launch an intent with this flag.
    const bool requires_review = prompt.ends_with(brief::truncation_note);
    co_return Intent{
        .request = {.source_revision = std::nullopt,
                    .request_id = source.id,
                    .project_id = id_of(project).value_or(""),
                    .title = brief::title(source),
                    .prompt = std::move(prompt),
                    .interaction_mode = varnel_server::handoff::InteractionMode::work},
        .projects = std::move(*listed),
        .source_fingerprint = fingerprint,
        .selected_project_id = id_of(project),
        .start = StartState{.original = commands::start::from_capture(capture),
                            .launch = std::nullopt,
                            .targets = std::move(*targets),
                            .target_id = target_id,
                            .requested_project = asked.requested_project,
                            .inline_task = asked.inline_task,
                            .requires_review = requires_review},
    };
}

// The pending request with the target or the project the choice names, or the answer that leaves it as it
// was.
std::variant<Intent, std::string> choose(const wire::Conversation& thread, const wire::Conversation& source,
                                         const commands::Command& command, std::optional<Intent> intent) {
    // The answers returned from this function reach the caller before it saves, so a choice that
    // fails leaves the stored intent untouched.
    if (!intent || !intent->start) {
        return std::string(replies::no_start_request);
    }
    // Checked against the whole thread and before any edit, so a choice is not applied to a
    // request whose task has changed since.
    if (!commands::intent_current(thread, *intent)) {
        return std::string(replies::start_changed);
    }
    StartState& start = *intent->start;
    if (const auto* chosen = std::get_if<kind::ChooseTarget>(&command)) {
        const auto target = commands::list_choice(chosen->name, start.targets, commands::identity_named);
        if (!target) {
            return std::string(replies::target_unclear);
        }
        start.target_id = target->id;
        // A new target drops the project selected under the old one. The project named in the
        // original request is tried again in the new target's list, or a suggestion is taken if
        // none was named; if neither fits, the selection becomes empty and decide() asks for it.
        intent->selected_project_id =
            id_of(pick_project(start.requested_project, source,
                               selection::projects_of_target(intent->projects, start.target_id)));
    } else {
        // Project numbers and names are looked up within one target's list, so without a target
        // there is nothing to choose from.
        if (!start.target_id) {
            return std::string(replies::choose_target_first);
        }
        // A command that is not a target choice has to be a project choice here, since std::get
        // throws on any other alternative. The caller has already handled new requests.
        const auto project =
            commands::start::project_choice(std::get<kind::ChooseProject>(command).choice,
                                            selection::projects_of_target(intent->projects, start.target_id));
        if (!project) {
            return std::string(replies::target_project_unclear);
        }
        intent->selected_project_id = project->id;
    }
    intent->request.project_id = intent->selected_project_id.value_or("");
    return std::move(*intent);
}

// What is still needed before the request may launch; none when nothing is, and the launch is then
// authorized by the capture.
std::optional<std::string> decide(Intent& intent, const wire::Capture& capture) {
    // The start state must be set. Both ways to get here ensure it: new_request() fills it in and
    // choose() turns away an intent without one.
    StartState& start = *intent.start;
    // Tested first because no choice of target or project can shorten the task.
    if (start.requires_review) {
        return std::string(replies::too_long);
    }
    if (!start.target_id) {
        return replies::choose_target(start.targets);
    }
    const Project* project = intent.selected_project_id
                                 ? selection::project_by_id(intent.projects, *intent.selected_project_id)
                                 : nullptr;
    // Covers both an intent with no selection and a selected id that is not among the intent's
    // projects.
    if (!project) {
        const auto offered = selection::projects_of_target(intent.projects, start.target_id);
        if (offered.empty()) {
            return std::string(replies::target_without_projects);
        }
        return replies::choose_target_project(offered, !start.inline_task.empty());
    }
    // A request with its own task text does not launch from here even when target and project are
    // settled; it ends in a request for confirmation.
    if (!start.inline_task.empty()) {
        return replies::confirm_separately(*project, intent.request.prompt);
    }
    // Records the capture that completed the request. That can be a later choice of project, while
    // the original field still points to the message that first asked.
    start.launch = commands::start::from_capture(capture);
    return std::nullopt;
}

} // namespace

asio::awaitable<Result<std::string>> start_handoff_command(Captures pipeline, wire::Conversation thread,
                                                           std::string capture_id, commands::Command command,
                                                           std::optional<Intent> intent) {
    const auto found = std::ranges::find(thread.captures, capture_id, &wire::Capture::id);
    // Without this check a missing id would make source() take in the whole thread, as it would
    // find no place to stop.
    if (found == thread.captures.end()) {
        co_return std::unexpected(Error::of(Error::Kind::unknown_capture));
    }
    const wire::Capture capture = *found;
    const wire::Conversation from = source(thread, capture_id);
    std::variant<Intent, std::string> settled;
    if (const auto* asked = std::get_if<kind::Start>(&command)) {
        auto made = co_await new_request(pipeline, capture, from, asked->request);
        if (!made) {
            co_return std::unexpected(std::move(made.error()));
        }
        settled = std::move(*made);
    } else {
        settled = choose(thread, from, command, std::move(intent));
    }
    if (auto* answer = std::get_if<std::string>(&settled)) {
        co_return std::move(*answer);
    }
    Intent& decided = std::get<Intent>(settled);
    // Decided before the save, because a decision to launch writes the authorization into the
    // intent and the stored copy has to contain it.
    const auto reply = decide(decided, capture);
    // The intent is passed by copy, so its request is still there for the launch below. If the
    // save fails, neither the answer nor the launch goes ahead.
    if (auto saved = co_await save_start_intent(pipeline, thread.id, capture_id, decided); !saved) {
        co_return std::unexpected(std::move(saved.error()));
    }
    if (reply) {
        co_return *reply;
    }
    auto receipt = co_await pipeline.launches().handoff_from_message(thread.id, decided.request, capture_id);
    if (!receipt) {
        co_return std::unexpected(std::move(receipt.error()));
    }
    co_return replies::started_work(*receipt);
}

asio::awaitable<Result<void>> save_start_intent(Captures pipeline, std::string thread_id,
                                                std::string capture_id, Intent intent) {
    // Capturing by reference works because this coroutine's frame, which owns the parameters,
    // stays alive until the awaited store work is done.
    auto saving = [&](store::Store& store) -> Result<void> {
        auto capture = read_capture(store, capture_id);
        if (!capture) {
            return std::unexpected(std::move(capture.error()));
        }
        // The capture is read again here because the command may have been canceled or sent
        // elsewhere while the projects were being fetched. Checking in the same store callback as
        // the save means a withdrawn command ends as a conflict before its intent is written.
        if (capture->status != wire::CaptureStatus::done ||
            capture->reply_status != wire::ReplyStatus::pending ||
            capture->destination != commands::handoff_destination) {
            return std::unexpected(
                Error::with_message(Error::Kind::conflict, std::string(request_withdrawn)));
        }
        return stored(varnel_server::handoff::tables::save_handoff_intent(store, thread_id, intent));
    };
    co_return co_await pipeline.on_store(std::move(saving));
}

} // namespace varnel_server::captures::handoff_intent::start
