// The root view's requests to the server: each reads the server's address now, runs its blocking call in
// the background (the token is looked up there), and comes back to the view while it lives.

#include "api/routes.hpp"
#include "api/token.hpp"
#include "view/link/background.hpp"
#include "view/shell/root_view.hpp"

#include <fmt/format.h>

namespace varnel_desktop::view::shell {

namespace {

using Failure = std::optional<std::string>;

// A new Action needs its own case here, because a value that matches none falls through to the
// last return and is sent as Delete.
api::ConversationAction on_server(model::state::Action action) {
    switch (action) {
    case model::state::Action::Archive:
        return api::ConversationAction::Archive;
    case model::state::Action::Restore:
        return api::ConversationAction::Unarchive;
    case model::state::Action::Delete:
        break;
    }
    return api::ConversationAction::Delete;
}

} // namespace

// The call runs off the view's thread, so callers capture what it needs by value and leave the
// view's state to `failed`, which runs back in the view. A success draws nothing here; a failure
// is first recorded by `failed` and then drawn.
void RootView::request(std::function<std::expected<void, std::string>(const std::string& base)> call,
                       std::function<void(const std::string& failure)> failed) {
    // Read here, before the work is handed over, so the background call holds its own copy and
    // never touches the preferences.
    std::string base = prefs::server_url(prefs_->get());
    link::in_background(
        this,
        [base = std::move(base), call = std::move(call)]() -> Failure {
            // Turned round for the way back: an empty Failure means success, a filled one carries
            // the error text.
            const auto done = call(base);
            return done ? Failure() : Failure(done.error());
        },
        [this, failed = std::move(failed)](Failure failure) {
            if (failure) {
                failed(*failure);
                redraw();
            }
        });
}

// Doesn't go through request(), since success matters here too and a failure shows no message.
void RootView::send_read(const model::sidebar::Marking& marking, bool read) {
    std::string base = prefs::server_url(prefs_->get());
    link::in_background(
        this,
        [base = std::move(base), marking, read]() -> Failure {
            const auto done =
                api::mark_read(base, api::token(), marking.conversation_id, marking.capture_ids, read);
            return done ? Failure() : Failure(done.error());
        },
        [this, marking, read](Failure failure) {
            // With `read` false the outcome, good or bad, goes to migrated(); with `read` true
            // only a failure changes the state.
            if (!read) {
                state_.read_state.migrated(!failure);
            } else if (failure) {
                // Unread again, so a later drawing sends them again.
                state_.read_state.read_failed(marking.capture_ids);
            }
        });
}

// The state changes and is drawn before the server has answered; if the server then refuses, the
// failure is put into the state and request() draws again.
void RootView::act(const std::string& thread_id, model::state::Action action) {
    model::state::acted(state_);
    redraw();
    request(
        [thread_id, action](const std::string& base) {
            return api::conversation_action(base, api::token(), thread_id, on_server(action));
        },
        [this](const std::string& failure) {
            model::state::failed(state_, fmt::format("Couldn't update the thread: {}", failure));
        });
}

void RootView::draft(const std::string& capture_id, bool keep) {
    request([capture_id, keep](
                const std::string& base) { return api::draft_action(base, api::token(), capture_id, keep); },
            [this](const std::string& failure) {
                model::state::failed(state_, fmt::format("Couldn't update the draft: {}", failure));
            });
}

// A retry is the same server call as draft() with `keep` true; only the wording of the failure
// differs.
void RootView::waiting(const std::string& capture_id, bool cancel) {
    request(
        [capture_id, cancel](const std::string& base) {
            return cancel ? api::cancel_capture(base, api::token(), capture_id)
                          : api::draft_action(base, api::token(), capture_id, true);
        },
        [this, cancel](const std::string& failure) {
            model::state::failed(
                state_, fmt::format("Couldn't {} the message: {}", cancel ? "cancel" : "retry", failure));
        });
}

} // namespace varnel_desktop::view::shell
