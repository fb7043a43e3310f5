/*
 * Holds the state of one handoff and guards its changes; it sends nothing itself. Each request is
 * a pair of calls: the start call refuses or hands back what to send, and the finish call takes
 * the outcome and clears the running flag. A finished load replaces the draft at once but leaves
 * the inputs and project list to the next sync. The first accepted submission saves an attempt,
 * which later retries send unchanged until a final failure drops it.
 */
#include "view/model/handoff/panel.hpp"

#include "common/text.hpp"
#include "view/model/handoff/endpoint.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <utility>

namespace varnel_desktop::view::model::handoff {

Panel::Panel(std::string conversation_id, std::string server_url)
    : conversation_id_(std::move(conversation_id)), server_url_(std::move(server_url)) {}

std::string Panel::path() const {
    return handoff_path(conversation_id_);
}

void Panel::set_title(std::string text) {
    title_ = std::move(text);
    // The "Copied" label would otherwise describe text that is no longer in the inputs.
    copied_ = false;
}

void Panel::set_brief(std::string text) {
    brief_ = std::move(text);
    copied_ = false;
}

void Panel::select_project(std::optional<std::string> project_id) {
    project_select_.pick(std::move(project_id));
}

// True means the caller must run the load and report it through finish_load, since the flag set
// here blocks further loads, copies and submissions until then.
bool Panel::start_load() {
    if (draft_loading_ || submitting_ || connections_.busy) {
        return false;
    }
    draft_loading_ = true;
    return true;
}

// With a saved attempt the inputs show what was sent, so a difference from the draft is not an
// edit.
bool Panel::edited_since_load() const {
    return draft_ && !attempt_ && (title_ != draft_->title || brief_ != draft_->prompt);
}

void Panel::finish_load(std::expected<Draft, std::string> loaded) {
    draft_loading_ = false;
    if (!loaded) {
        show_error(std::move(loaded.error()));
        return;
    }
    // Must be asked before the attempt and draft are replaced, because it compares the inputs with
    // the draft they came from.
    const bool edited = edited_since_load();
    fill_inputs_ = !edited;
    if (loaded->attempt) {
        attempt_ = loaded->attempt;
    }
    // An attempt, newly loaded or kept from before, overrides local edits: the inputs must show
    // what a retry will send.
    if (attempt_) {
        source_revision_ = attempt_->source_revision;
        interaction_mode_ = attempt_->interaction_mode;
        fill_inputs_ = true;
    } else if (!edited) {
        // Edited text keeps the revision and mode of the earlier draft, as it was written against
        // that one.
        source_revision_ = loaded->source_revision;
        interaction_mode_ = loaded->interaction_mode;
    }
    draft_ = std::move(*loaded);
    sync_pending_ = true;
    connections_.choices_dirty = true;
    error_text_.reset();
}

void Panel::sync() {
    if (!sync_pending_) {
        return;
    }
    // Cleared first, so one load is applied once and later frames do not overwrite typing.
    sync_pending_ = false;
    if (!draft_) {
        return;
    }
    if (fill_inputs_) {
        title_ = attempt_ ? attempt_->title : draft_->title;
        brief_ = attempt_ ? attempt_->prompt : draft_->prompt;
    }
    fill_inputs_ = false;
    rebuild_projects();
}

// Checks the project before the texts are looked at, and trims both texts, so the saved attempt
// holds the trimmed form.
std::expected<Attempt, std::string> Panel::first_attempt() const {
    if (!selected_project()) {
        return std::unexpected(std::string(no_project_text));
    }
    if (!selected_project_ready(*selected_project())) {
        return std::unexpected(std::string(project_not_ready_text));
    }
    return Attempt{.project_id = *selected_project(),
                   .title = std::string(varnel::text::trim(title_)),
                   .prompt = std::string(varnel::text::trim(brief_)),
                   .interaction_mode = interaction_mode_,
                   .source_revision = source_revision_};
}

// Returns none either silently, when the state forbids a launch, or with an error shown, when the
// input fails a check.
std::optional<Launch> Panel::start_submit() {
    if (!draft_ || draft_loading_ || submitting_ || !draft_->available || draft_->receipt ||
        connections_.busy) {
        return std::nullopt;
    }
    auto sending = attempt_ ? std::expected<Attempt, std::string>(*attempt_) : first_attempt();
    if (!sending) {
        show_error(std::move(sending.error()));
        return std::nullopt;
    }
    auto body = launch_request(draft_->request_id, *sending);
    if (!body) {
        show_error(std::move(body.error()));
        return std::nullopt;
    }
    // Saved only after the body passed its checks; a rejected title or brief leaves the inputs
    // unlocked for correction.
    attempt_ = std::move(*sending);
    Launch launch{.body = std::move(*body), .remember = std::nullopt};
    if (connections_.selected_target) {
        launch.remember = remember_target(*connections_.selected_target);
    }
    submitting_ = true;
    error_text_.reset();
    return launch;
}

// The attempt survives success and retryable failures. A final failure drops it, so the next
// submission is built afresh from the inputs.
void Panel::finish_launch(LaunchOutcome outcome) {
    submitting_ = false;
    if (outcome) {
        if (draft_) {
            draft_->receipt = std::move(*outcome);
        }
        return;
    }
    if (outcome.error().retryable) {
        show_error(fmt::format("{}\n{}", outcome.error().message, retry_note));
        return;
    }
    attempt_.reset();
    show_error(std::move(outcome.error().message));
}

std::optional<Copy> Panel::copy_markdown() {
    if (!draft_ || draft_loading_ || submitting_) {
        return std::nullopt;
    }
    Copy copy{.text = markdown(title_, brief_),
              .remember = remember_target(std::string(copy_markdown_target))};
    copied_ = true;
    return copy;
}

// Allows one remembering request at a time; a returned id is the one to send now. While A is being
// saved, choosing B and then C leaves just C waiting.
std::optional<std::string> Panel::remember_target(std::string target_id) {
    connections_.recent_target = target_id;
    if (connections_.remembering) {
        connections_.pending_target = std::move(target_id);
        return std::nullopt;
    }
    connections_.remembering = true;
    return target_id;
}

std::optional<std::string> Panel::finish_remember(std::expected<void, std::string> outcome) {
    connections_.remembering = false;
    // A waiting target is sent next whatever the outcome, and a failure to save the replaced one
    // goes unreported.
    if (auto next = std::exchange(connections_.pending_target, std::nullopt)) {
        return remember_target(std::move(*next));
    }
    if (!outcome) {
        connections_.error = fmt::format("Target selected, but could not remember it: {}", outcome.error());
    }
    return std::nullopt;
}

// The project must belong to the selected target and that target must be connected. With no target
// selected, the project counts as ready only if there are no connections at all.
bool Panel::selected_project_ready(std::string_view project_id) const {
    if (!draft_ || draft_->projects.empty() || !selected_project()) {
        return false;
    }
    const auto& target = connections_.selected_target;
    const bool listed = std::ranges::any_of(draft_->projects, [&](const records::HandoffProject& project) {
        return project.id == project_id && project.connection_id == target;
    });
    if (!listed) {
        return false;
    }
    if (!target) {
        return connections_.connections.empty();
    }
    return std::ranges::any_of(connections_.connections, [&](const connections::Connection& connection) {
        return connection.id == *target && connection.connected;
    });
}

void Panel::show_error(std::string text) {
    error_text_ = std::move(text);
    scroll_to_top_ = true;
}

// Reading clears the request, so each error scrolls the drawer once.
bool Panel::take_scroll_to_top() {
    return std::exchange(scroll_to_top_, false);
}

std::string markdown(std::string_view title, std::string_view brief) {
    std::string heading(varnel::text::trim(title));
    // A line break would end the Markdown heading early. Each character becomes one space, so
    // "Fix\r\nlogin" gives two spaces between the words.
    std::ranges::replace(heading, '\r', ' ');
    std::ranges::replace(heading, '\n', ' ');
    return fmt::format("# {}\n\n{}\n", heading, varnel::text::trim(brief));
}

} // namespace varnel_desktop::view::model::handoff
