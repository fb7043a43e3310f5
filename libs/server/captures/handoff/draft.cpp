/*
 * Builds the draft in stages. One store read gives the thread, its attempt and its intent, and
 * starting_draft fills in what those say. Then the transport is asked: for its projects while
 * nothing was attempted, or for its authorization when an attempt has no receipt. A saved receipt
 * or a missing transport ends the work before that. Later stages overwrite `detail`, so the last
 * one to set it gives the sentence shown.
 */
#include "server/captures/handoff/draft.hpp"

#include "server/captures/handoff/grant.hpp"
#include "server/captures/handoff/preconditions.hpp"
#include "server/captures/handoff/recent_target.hpp"
#include "server/captures/stored.hpp"
#include "server/handoff/brief/brief.hpp"
#include "server/handoff/commands/intent_checks.hpp"
#include "server/handoff/project_selection/project_selection.hpp"
#include "server/handoff/tables/handoff_tables.hpp"

#include <algorithm>

namespace varnel_server::captures::handoff {
namespace {

namespace brief = varnel_server::handoff::brief;
namespace selection = varnel_server::handoff::project_selection;
namespace tables = varnel_server::handoff::tables;
using varnel_server::handoff::Attempt;
using varnel_server::handoff::InteractionMode;
using varnel_server::handoff::Transport;
using varnel_server::handoff::commands::Intent;

// What the draft reads of its thread, in one hold of the state lock.
struct Saved {
    wire::Conversation thread;
    std::optional<Attempt> attempt;
    std::optional<Intent> intent;
};

// The retired check comes first, so that a deleted thread is reported as such and not as unknown.
// The first failed read ends the rest.
[[nodiscard]] Result<Saved> read_saved(store::Store& store, std::string_view thread_id) {
    if (auto retired = ensure_handoff_not_retired(store, thread_id); !retired) {
        return std::unexpected(std::move(retired.error()));
    }
    auto thread = stored(store.conversation(thread_id));
    if (!thread) {
        return std::unexpected(std::move(thread.error()));
    }
    // The read worked but found no thread, unlike the store failure above.
    if (!*thread) {
        return std::unexpected(Error::of(Error::Kind::unknown_conversation));
    }
    auto attempt = stored(tables::handoff(store, thread_id));
    if (!attempt) {
        return std::unexpected(std::move(attempt.error()));
    }
    auto intent = stored(tables::handoff_intent(store, thread_id));
    if (!intent) {
        return std::unexpected(std::move(intent.error()));
    }
    return Saved{std::move(**thread), std::move(*attempt), std::move(*intent)};
}

// The draft as the thread and its saved handoff give it, before T3 is asked anything.
Draft starting_draft(const Saved& saved, std::string thread_id) {
    const auto& thread = saved.thread;
    // These values hold for a thread without a saved handoff. `source_revision` is the fingerprint
    // that a launch without a confirming capture later compares with the thread, to see whether
    // the reviewed captures are still the same. An attempt ends editing even when it has no
    // receipt.
    Draft draft{.source_revision = brief::fingerprint(thread.captures),
                .interaction_mode = InteractionMode::plan,
                .request_id = std::move(thread_id),
                .available = false,
                .can_edit = !saved.attempt,
                .selected_project_id = saved.intent ? saved.intent->selected_project_id : std::nullopt,
                .detail = std::string(draft_texts::not_connected),
                .title = brief::title(thread),
                .prompt = brief::brief_for_mode(thread, InteractionMode::plan)};
    // An attempt wins over an intent: what was sent is shown with its one project, even if the
    // thread has changed since.
    if (saved.attempt) {
        const auto& request = saved.attempt->request;
        draft.attempt = request;
        draft.receipt = saved.attempt->receipt;
        draft.interaction_mode = request.interaction_mode.value_or(InteractionMode::plan);
        draft.title = request.title;
        draft.prompt = request.prompt;
        draft.projects = {saved.attempt->project};
    } else if (saved.intent && varnel_server::handoff::commands::intent_current(thread, *saved.intent)) {
        const auto& request = saved.intent->request;
        draft.interaction_mode = request.interaction_mode.value_or(InteractionMode::plan);
        draft.title = request.title;
        draft.prompt = request.prompt;
    }
    return draft;
}

// A draft that may still change: the projects T3 lists now, with the suggestions among them.
boost::asio::awaitable<void> list_projects(Draft& draft, const wire::Conversation& thread,
                                           Transport& transport) {
    auto listed = co_await transport.projects();
    // The failure becomes the sentence and `available` stays false; the draft itself still
    // succeeds.
    if (!listed) {
        draft.detail = std::move(listed.error());
        co_return;
    }
    draft.projects = std::move(*listed);
    draft.available = !draft.projects.empty();
    draft.suggested_project_ids = selection::suggest_projects_by_target(thread, draft.projects);
    // A suggestion fills in only when nothing was chosen. A saved choice that is no longer listed
    // is cleared and not replaced: with p1 saved and p2 and p3 listed, nothing is selected, even
    // if p2 would be suggested.
    if (!draft.selected_project_id) {
        if (const auto* pick = selection::suggest_project(thread, draft.projects)) {
            draft.selected_project_id = pick->id;
        }
    } else if (!selection::project_by_id(draft.projects, *draft.selected_project_id)) {
        draft.selected_project_id.reset();
    }
    // The mode decides the sentence only when there is a project to launch into.
    if (!draft.available) {
        draft.detail = std::string(draft_texts::no_projects);
    } else if (draft.interaction_mode == InteractionMode::work) {
        draft.detail = std::string(draft_texts::starts_working);
    } else {
        draft.detail = std::string(draft_texts::starts_planning);
    }
}

// A launch attempted but not confirmed: a retry may go only under the authorization it was saved with.
boost::asio::awaitable<void> check_retry(Draft& draft, const Attempt& attempt,
                                         std::shared_ptr<Transport> transport,
                                         boost::asio::thread_pool& pool) {
    // Compares the authorization of now with the one saved at the first launch. Only when both are
    // equal does the draft become available; a failed lookup and a different namespace each leave
    // it blocked with their own sentence.
    const auto grant = co_await namespace_for(std::move(transport), attempt.request.project_id, pool);
    if (!grant) {
        draft.detail = std::string(draft_texts::unverified_before) + grant.error() +
                       std::string(draft_texts::unverified_after);
    } else if (*grant != attempt.grant_namespace) {
        draft.detail = std::string(draft_texts::authorization_changed);
    } else {
        draft.available = true;
        // An error saved from the last try is put before the retry sentence; without one the
        // launch counts as submitted.
        draft.detail = attempt.error ? *attempt.error + std::string(draft_texts::retry_after_error)
                                     : std::string(draft_texts::submitted);
    }
}

} // namespace

boost::asio::awaitable<Result<Draft>> handoff_draft(Captures captures, std::string thread_id) {
    // Refers to `thread_id` without copying it, which works because the read is awaited before the
    // id is moved away below.
    auto reading = [&thread_id](store::Store& store) { return read_saved(store, thread_id); };
    auto saved = co_await captures.on_store(std::move(reading));
    if (!saved) {
        co_return std::unexpected(std::move(saved.error()));
    }
    Draft draft = starting_draft(*saved, std::move(thread_id));
    // Unlike a failure of T3, a failure here fails the whole draft.
    auto recent = co_await recent_handoff_target(captures);
    if (!recent) {
        co_return std::unexpected(std::move(recent.error()));
    }
    draft.recent_target_id = std::move(*recent);
    // The launch is complete, so T3 is not asked and `available` stays false.
    if (draft.receipt) {
        draft.detail = std::string(draft_texts::handed_off);
        co_return draft;
    }
    auto transport = captures.handoff_transport();
    // Without a transport the draft keeps the "not connected" sentence set in starting_draft.
    if (!transport) {
        co_return draft;
    }
    if (!saved->attempt) {
        co_await list_projects(draft, saved->thread, *transport);
    } else {
        co_await check_retry(draft, *saved->attempt, std::move(transport), captures.blocking());
    }
    co_return draft;
}

} // namespace varnel_server::captures::handoff
