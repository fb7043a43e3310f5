// The Panel's side of the T3 connection manager: the list load, the four changes with the form's checks, the
// connection form, and the redraw step that keeps the target select, the chosen target and the project
// select in step.

#include "common/text.hpp"
#include "view/model/handoff/connections/initial_target.hpp"
#include "view/model/handoff/connections/safe_endpoint.hpp"
#include "view/model/handoff/panel.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace varnel_desktop::view::model::handoff {
namespace {

using connections::ConnectionAction;

// Returns an owned copy, so `start_change` can empty the code input and still send what it held.
std::string trimmed(const std::string& text) {
    return std::string(varnel::text::trim(text));
}

// Compact output. The `replace` handler writes U+FFFD for invalid UTF-8 typed into the form, where
// the default handler would throw.
std::string json_text(const nlohmann::json& body) {
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

bool Panel::start_load_connections() {
    if (connections_.loading || connections_.busy) {
        return false;
    }
    // Until `finish_load_connections` clears it, this flag also holds back `start_change` and
    // `settle_initial_target`.
    connections_.loading = true;
    return true;
}

void Panel::finish_load_connections(std::expected<connections::Listing, std::string> loaded) {
    connections_.loading = false;
    if (!loaded) {
        // A failed load keeps the previous list, suggestions and recent target, so the select goes
        // on working with them.
        connections_.error = std::move(loaded.error());
        return;
    }
    connections_.connections = std::move(loaded->connections);
    connections_.suggestions = std::move(loaded->targets.suggestions);
    connections_.recent_target = std::move(loaded->targets.recent_target_id);
    // The select itself is left alone here; the flag makes the next `sync_connections` rebuild its
    // items.
    connections_.choices_dirty = true;
    connections_.error.reset();
}

std::optional<connections::ConnectionChange> Panel::start_change(ConnectionAction action) {
    auto& m = connections_;
    if (m.busy || m.loading || draft_loading_ || submitting_) {
        return std::nullopt;
    }
    const std::optional<std::string> target = m.selected_target;
    const std::string name = trimmed(m.name_input);
    const std::string address = trimmed(m.endpoint_input);
    const std::string code = trimmed(m.code_input);
    // The local `code` is what gets sent. Clearing ahead of the checks means that a failed check
    // or a missing target leaves the input empty too.
    m.code_input.clear();
    nlohmann::json body = nlohmann::json::object();
    switch (action) {
    case ConnectionAction::Add:
        if (!connections::valid_name(name)) {
            m.error = std::string(connections::name_text);
            return std::nullopt;
        }
        if (!connections::safe_endpoint(address)) {
            m.error = std::string(connections::endpoint_text);
            return std::nullopt;
        }
        body = {{"name", name}, {"endpoint", address}};
        break;
    case ConnectionAction::Rename:
        if (!connections::valid_name(name)) {
            m.error = std::string(connections::name_text);
            return std::nullopt;
        }
        body = {{"name", name}};
        break;
    case ConnectionAction::Pair:
        if (code.empty()) {
            m.error = std::string(connections::code_text);
            return std::nullopt;
        }
        body = {{"code", code}};
        break;
    case ConnectionAction::Remove:
        // Removal needs the confirmation set by `ask_remove`; its body stays the empty object made
        // above.
        if (!m.confirm_remove) {
            return std::nullopt;
        }
        break;
    }
    // Only Add works without a selected target. It comes after the form's checks, so a bad name is
    // reported even when no target is selected.
    if (action != ConnectionAction::Add && !target) {
        return std::nullopt;
    }
    // Set only once nothing can refuse the change any more, since `finish_change` is what clears
    // it. Meanwhile no list load starts and `adopt_pick` takes up no new target.
    m.busy = true;
    m.error.reset();
    return connections::connection_change(action, target.value_or(std::string()), json_text(body));
}

ChangeFollowUp
Panel::finish_change(ConnectionAction action,
                     std::expected<std::optional<connections::Connection>, std::string> outcome) {
    auto& m = connections_;
    m.busy = false;
    // Used up by a failure as well: another removal has to be confirmed again.
    m.confirm_remove = false;
    if (!outcome) {
        // The form stays open with its inputs, the selection is unchanged and the empty follow-up
        // asks for no reload.
        m.error = std::move(outcome.error());
        return {};
    }
    ChangeFollowUp follow_up{.reload = true, .remember = std::nullopt};
    if (auto& changed = *outcome) {
        m.selected_target = changed->id;
        // Drops the old entry of this id before the new one is appended, so a renamed connection
        // is not listed twice while the reload is under way.
        std::erase_if(m.connections, [&](const connections::Connection& c) { return c.id == changed->id; });
        // Copied first, because `*changed` is moved from on the next line.
        const std::string id = changed->id;
        m.connections.push_back(std::move(*changed));
        follow_up.remember = remember_target(id);
    } else {
        // With no connection in the answer nothing stays selected. As `target_settled` is set
        // below, `settle_initial_target` then picks a replacement only while there is an attempt.
        m.selected_target.reset();
    }
    m.target_settled = true;
    m.adding = false;
    // Rename and Pair keep the project pick. Add and Remove change the target, so the next
    // `sync_connections` clears it, unless an attempt fixes the project.
    if ((action == ConnectionAction::Add || action == ConnectionAction::Remove) && !attempt_) {
        m.reset_projects = true;
    }
    m.choices_dirty = true;
    sync_pending_ = true;
    return follow_up;
}

void Panel::manage_connections(bool adding) {
    auto& m = connections_;
    m.form_open = true;
    m.adding = adding;
    m.confirm_remove = false;
    m.error.reset();
    m.code_input.clear();
    if (adding) {
        m.name_input.clear();
        m.endpoint_input.clear();
        return;
    }
    const auto* selected = m.find(m.selected_target);
    // Prefills the name for a rename, or empties it when no listed connection is selected.
    // `endpoint_input` keeps its text, as only Add uses it.
    m.name_input = selected != nullptr ? selected->name : std::string();
}

// Only arms the removal; the request is made when `start_change` is then called with Remove.
void Panel::ask_remove() {
    connections_.confirm_remove = true;
    connections_.code_input.clear();
}

void Panel::keep_connection() {
    connections_.confirm_remove = false;
}

// `adopt_pick` runs this too, so picking another target closes the form and drops its error, its
// confirmation and its code.
void Panel::hide_connection_form() {
    auto& m = connections_;
    m.form_open = false;
    m.adding = false;
    m.confirm_remove = false;
    m.error.reset();
    m.code_input.clear();
    // A new target starts without the notice of a copy made for the old one.
    copied_ = false;
}

std::vector<Choice> Panel::target_choices() const {
    std::vector<Choice> choices;
    for (const connections::Connection& c : connections_.connections) {
        choices.push_back(
            Choice{.id = c.id, .label = label_of(fmt::format("{} · T3 Code · {}", c.name, c.endpoint))});
    }
    // The attempt's project may sit on a connection that is no longer listed. Its target is then
    // added, so that it can still be shown as selected: with `a` and `b` listed and the project on
    // `c`, the choices are `a`, `b`, `c` as unavailable, then Markdown.
    if (attempt_ && draft_) {
        const auto project =
            std::ranges::find(draft_->projects, attempt_->project_id, &records::HandoffProject::id);
        if (project != draft_->projects.end() && project->connection_id &&
            std::ranges::none_of(choices, [&](const Choice& c) { return c.id == *project->connection_id; })) {
            // Falls back to the id when the project carries no connection name; the reference
            // keeps the temporary from `value_or` alive.
            const std::string& name = project->connection_name.value_or(*project->connection_id);
            choices.push_back(Choice{.id = *project->connection_id,
                                     .label = label_of(fmt::format("{} · T3 Code · Unavailable", name))});
        }
    }
    // Added unconditionally and last, so the select has a choice even with no connections.
    choices.push_back(Choice{.id = std::string(copy_markdown_target),
                             .label = label_of("Copy Markdown · Clipboard export")});
    return choices;
}

// Needs a loaded draft, which `settle_initial_target` checks first. The attempt's project goes
// before the draft's selected one, and a project the draft does not list gives none.
std::optional<std::string> Panel::project_connection() const {
    const std::optional<std::string> id =
        attempt_ ? std::optional<std::string>(attempt_->project_id) : draft_->selected_project_id;
    if (!id) {
        return std::nullopt;
    }
    const auto project = std::ranges::find(draft_->projects, *id, &records::HandoffProject::id);
    return project == draft_->projects.end() ? std::nullopt : project->connection_id;
}

void Panel::settle_initial_target() {
    auto& m = connections_;
    // Waits for both the draft and the list. Once settled it leaves the user's pick alone, but
    // with an attempt it runs on every redraw, so that the target keeps following the attempt.
    if (!draft_ || m.loading || (m.target_settled && !attempt_)) {
        return;
    }
    // The recent target from the list load goes before the one in the draft.
    const connections::TargetHints hints{.fixed = attempt_.has_value(),
                                         .recent_target =
                                             m.recent_target ? m.recent_target : draft_->recent_target_id,
                                         .project_connection = project_connection()};
    if (auto initial = connections::initial_target(hints, m.connections)) {
        // Select and panel are set to the same target here, so `adopt_pick`, called right after,
        // sees no difference and does not take this for the user's pick.
        m.target_select.select(initial);
        if (initial != m.selected_target) {
            // Another target offers other projects, so the draft's defaults may apply once more.
            project_defaults_applied_ = false;
            sync_pending_ = true;
        }
        m.selected_target = std::move(initial);
        m.target_settled = true;
    } else if (attempt_ && m.selected_target == copy_markdown_target) {
        // An attempt without an initial target must not stay on the clipboard choice, so the
        // selection is emptied.
        m.selected_target.reset();
        m.target_select.select(std::nullopt);
        sync_pending_ = true;
    }
}

std::optional<std::string> Panel::adopt_pick() {
    auto& m = connections_;
    const std::optional<std::string> picked = m.target_select.selected();
    if (picked == m.selected_target) {
        return std::nullopt;
    }
    if (attempt_) {
        // An attempt fixes the target: a pick is taken up only to fill an empty selection, and is
        // not remembered.
        if (!m.selected_target) {
            m.selected_target = picked;
        }
        return std::nullopt;
    }
    // The select keeps the pick, and the next redraw compares again.
    if (submitting_ || m.busy) {
        return std::nullopt;
    }
    m.selected_target = picked;
    m.target_settled = true;
    hide_connection_form();
    const auto* listed = m.find(picked);
    m.name_input = listed != nullptr ? listed->name : std::string();
    // The old pick belongs to the former target; clearing it along with the flag lets
    // `preferred_project` apply the defaults for the new one.
    project_select_.clear();
    project_defaults_applied_ = false;
    sync_pending_ = true;
    return picked ? remember_target(*picked) : std::nullopt;
}

std::optional<std::string> Panel::sync_connections() {
    auto& m = connections_;
    // `exchange` reads and clears the flag in one step, so each request is carried out once.
    if (std::exchange(m.reset_projects, false)) {
        project_select_.clear();
        project_defaults_applied_ = false;
        sync_pending_ = true;
    }
    if (std::exchange(m.choices_dirty, false)) {
        m.target_select.set_items(target_choices());
        // Puts the panel's target over the select's own. After `finish_change` chose `c` while the
        // select still held `a`, `adopt_pick` would otherwise read `a` as a new pick and undo the
        // change.
        m.target_select.select(m.selected_target);
    }
    settle_initial_target();
    return adopt_pick();
}

} // namespace varnel_desktop::view::model::handoff
