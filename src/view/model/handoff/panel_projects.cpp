// The project select: rebuilt from the draft for the chosen target, the draft's defaults applied once per
// target, the user's pick kept while it is offered, and a saved launch's project always shown and selected.

#include "view/model/handoff/panel.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace varnel_desktop::view::model::handoff {
namespace {

// An unset id counts as not offered.
bool offers(const std::vector<Choice>& choices, const std::optional<std::string>& id) {
    return id && std::ranges::any_of(choices, [&](const Choice& choice) { return choice.id == *id; });
}

} // namespace

std::vector<Choice> Panel::project_choices() const {
    std::vector<Choice> choices;
    for (const records::HandoffProject& project : draft_->projects) {
        // Both sides are optional and two empty ones are equal, so with no target chosen the
        // projects without a connection are listed.
        if (project.connection_id == connections_.selected_target) {
            choices.push_back(
                Choice{.id = project.id,
                       .label = label_of(fmt::format("{} \u00B7 {}", project.name, project.workspace_root))});
        }
    }
    if (attempt_ && !offers(choices, attempt_->project_id)) {
        // The draft has no name to show for this target's list, so the id serves as the label.
        choices.push_back(Choice{.id = attempt_->project_id, .label = label_of(attempt_->project_id)});
    }
    return choices;
}

std::optional<std::string> Panel::preferred_project(const std::vector<Choice>& choices) const {
    std::optional<std::string> preferred = project_select_.selected();
    // The current pick goes first. The defaults follow only while unapplied: the draft's selected
    // project if offered, else the suggestion for this target.
    if (!preferred && !project_defaults_applied_) {
        if (offers(choices, draft_->selected_project_id)) {
            preferred = draft_->selected_project_id;
        } else if (const auto& target = connections_.selected_target) {
            const auto suggested = draft_->suggested_project_ids.find(*target);
            if (suggested != draft_->suggested_project_ids.end()) {
                preferred = suggested->second;
            }
        }
    }
    // A pick or suggestion that is not among the choices is dropped, leaving nothing selected.
    return offers(choices, preferred) ? preferred : std::nullopt;
}

void Panel::rebuild_projects() {
    auto choices = project_choices();
    // Returns before the flag is set, so the defaults still apply once projects for this target
    // arrive.
    if (choices.empty() && !attempt_) {
        return;
    }
    // Must come before the next two lines, as it reads both the flag and the select's current
    // pick.
    auto preferred = preferred_project(choices);
    project_defaults_applied_ = true;
    project_select_.set_items(std::move(choices));
    project_select_.select(attempt_ ? std::optional<std::string>(attempt_->project_id)
                                    : std::move(preferred));
}

} // namespace varnel_desktop::view::model::handoff
