/*
 * Carries a plan handoff through three separate messages: prepare_brief builds a draft and saves
 * it, choose_plan_project sets its project, and confirm_draft launches its request. The saved
 * intent is the only link between them, and it carries a fingerprint of the captures the brief was
 * made from. Choosing and confirming first compare that fingerprint with the current source, so a
 * brief that no longer matches the conversation is refused. Both functions that change the draft
 * write it through save_plan_draft.
 */
#include "server/captures/handoff_intent/plan_draft.hpp"

#include "server/captures/handoff/launches.hpp"
#include "server/captures/handoff_intent/replies.hpp"
#include "server/captures/stored.hpp"
#include "server/handoff/brief/brief.hpp"
#include "server/handoff/commands/context.hpp"
#include "server/handoff/commands/start_command.hpp"
#include "server/handoff/project_selection/project_selection.hpp"
#include "server/handoff/tables/handoff_tables.hpp"

namespace varnel_server::captures::handoff_intent {
namespace {

namespace asio = boost::asio;
namespace brief = varnel_server::handoff::brief;
namespace commands = varnel_server::handoff::commands;
namespace selection = varnel_server::handoff::project_selection;
using varnel_server::handoff::Project;
using varnel_server::handoff::commands::Intent;

constexpr std::string_view not_connected = "Open Hand off on the desktop and connect T3 Code first.";
constexpr std::string_view draft_withdrawn = "The handoff request was canceled or changed.";

// Saves the draft while the command capture still waits for its answer: a command the user withdrew
// meanwhile changes nothing.
[[nodiscard]] asio::awaitable<Result<void>> save_plan_draft(Captures pipeline, std::string thread_id,
                                                            std::string capture_id, Intent intent) {
    auto saving = [&](store::Store& store) -> Result<void> {
        // The capture is read in the same callback that writes the draft, with no suspension
        // between them. An earlier check would not do, since listing the projects can take long
        // enough for the user to withdraw the command.
        auto capture = read_capture(store, capture_id);
        if (!capture) {
            return std::unexpected(std::move(capture.error()));
        }
        if (capture->status != wire::CaptureStatus::done ||
            capture->reply_status != wire::ReplyStatus::pending) {
            return std::unexpected(Error::with_message(Error::Kind::conflict, std::string(draft_withdrawn)));
        }
        return stored(varnel_server::handoff::tables::save_handoff_intent(store, thread_id, intent));
    };
    co_return co_await pipeline.on_store(std::move(saving));
}

std::optional<std::string> selected_id(const wire::Conversation& source, const std::vector<Project>& listed,
                                       const std::optional<Intent>& kept) {
    if (kept && kept->selected_project_id) {
        // An earlier choice is never swapped for a suggestion. If the kept draft selected p2 and
        // T3 now lists only p1 and p3, the result is none and the user must choose again, even if
        // p1 would have been suggested.
        if (selection::project_by_id(listed, *kept->selected_project_id)) {
            return kept->selected_project_id;
        }
        return std::nullopt;
    }
    if (const Project* suggested = selection::suggest_project(source, listed)) {
        return suggested->id;
    }
    return std::nullopt;
}

// The answer of a check that keeps a draft from being used, if one does.
std::optional<std::string_view> stale(const wire::Conversation& source, const std::optional<Intent>& intent) {
    // Must be checked first: the callers dereference the intent once this returns none.
    if (!intent) {
        return replies::begin_first;
    }
    // The draft holds the fingerprint from its preparation. If the source then had captures A and
    // B and now also has C, the fingerprint is taken over all three and a mismatch refuses the
    // draft.
    if (commands::fingerprint(source.captures) != intent->source_fingerprint) {
        return replies::context_changed;
    }
    return std::nullopt;
}

} // namespace

asio::awaitable<Result<std::string>> prepare_brief(Captures pipeline, std::string thread_id,
                                                   std::string capture_id, wire::Conversation source,
                                                   std::optional<Intent> kept) {
    const auto transport = pipeline.handoff_transport();
    if (!transport) {
        co_return std::unexpected(Error::with_message(Error::Kind::upstream, std::string(not_connected)));
    }
    auto listed = co_await transport->projects();
    if (!listed) {
        co_return std::unexpected(Error::with_message(Error::Kind::upstream, std::move(listed.error())));
    }
    // An empty list is a normal answer and not an error, and nothing is saved for it. The same
    // holds for a source without captures below.
    if (listed->empty()) {
        co_return std::string(replies::no_projects);
    }
    if (source.captures.empty()) {
        co_return std::string(replies::no_task);
    }
    // Holds its own copy of the id and is worked out before the list is moved into the intent
    // below.
    const auto selected = selected_id(source, *listed, kept);
    Intent intent{
        .request = {.source_revision = std::nullopt,
                    .request_id = thread_id,
                    .project_id = selected.value_or(""),
                    .title = brief::title(source),
                    .prompt = brief::brief_for_mode(source, varnel_server::handoff::InteractionMode::plan),
                    .interaction_mode = std::nullopt},
        .projects = std::move(*listed),
        .source_fingerprint = commands::fingerprint(source.captures),
        .selected_project_id = selected,
        .start = std::nullopt,
    };
    // Passed by copy, because the answer below is still written from this intent.
    if (auto saved = co_await save_plan_draft(pipeline, thread_id, capture_id, intent); !saved) {
        co_return std::unexpected(std::move(saved.error()));
    }
    co_return replies::plan_draft(intent);
}

asio::awaitable<Result<std::string>> choose_plan_project(Captures pipeline, std::string thread_id,
                                                         std::string capture_id,
                                                         const wire::Conversation& source,
                                                         std::optional<Intent> intent, std::string choice) {
    if (const auto refused = stale(source, intent)) {
        co_return std::string(*refused);
    }
    // The choice is matched against the saved list, without asking T3 again. No match leaves the
    // draft as it was.
    const auto project = commands::start::project_choice(choice, intent->projects);
    if (!project) {
        co_return std::string(replies::project_unclear);
    }
    // The two fields are set together: the launch sends the request, while confirm_draft and the
    // draft's answer look at the selected id. The title and brief stay as they were reviewed.
    intent->request.project_id = project->id;
    intent->selected_project_id = project->id;
    if (auto saved = co_await save_plan_draft(pipeline, thread_id, capture_id, *intent); !saved) {
        co_return std::unexpected(std::move(saved.error()));
    }
    co_return replies::project_selected(*project, intent->request.title);
}

asio::awaitable<Result<std::string>> confirm_draft(Captures pipeline, std::string thread_id,
                                                   std::string capture_id, const wire::Conversation& source,
                                                   const std::optional<Intent>& intent) {
    if (const auto refused = stale(source, intent)) {
        co_return std::string(*refused);
    }
    // A draft may be saved without a project, when none was kept or suggested, so this is tested
    // before the launch.
    if (!intent->selected_project_id) {
        co_return std::string(replies::choose_project_first);
    }
    // Sends the saved request itself, so what is launched is the brief the user was shown and not
    // a newly written one.
    auto receipt = co_await pipeline.launches().handoff_from_message(std::move(thread_id), intent->request,
                                                                     std::move(capture_id));
    if (!receipt) {
        co_return std::unexpected(std::move(receipt.error()));
    }
    co_return replies::handed_off(*receipt);
}

} // namespace varnel_server::captures::handoff_intent
