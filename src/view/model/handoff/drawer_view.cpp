/*
 * Builds the whole drawer state from the panel in one pass without changing the panel. The panel
 * is first condensed into a few facts, which the footer, the form and the choice of body then
 * share, so they cannot disagree within a frame. A receipt ends the work early; otherwise the body
 * depends on whether a draft exists and whether the chosen target can be used.
 */
#include "view/model/handoff/drawer_view.hpp"

#include "view/model/handoff/thread_link.hpp"

namespace varnel_desktop::view::model::handoff {

namespace {

// What each part of the drawer asks of the panel, worked out once per frame.
struct Facts {
    bool locked = false;
    bool copy_target = false;
    bool target_connected = false;
    // Differs from an unconnected target: the connection list is empty and nothing is selected,
    // not even the clipboard.
    bool no_target_at_all = false;
    bool available = false;
    std::optional<InteractionMode> mode;
};

// The clipboard target is recognised by its id alone. A saved attempt supplies its own mode, even
// an unset one, so the chip describes what a retry sends.
Facts facts_of(const Panel& panel) {
    const auto& manager = panel.connections();
    const auto* target = manager.find(manager.selected_target);
    return {
        .locked = panel.attempt().has_value() || panel.submitting(),
        .copy_target = manager.selected_target == copy_markdown_target,
        .target_connected = target != nullptr && target->connected,
        .no_target_at_all = manager.connections.empty() && !manager.selected_target,
        .available = panel.draft() && panel.draft()->available,
        .mode = panel.attempt() ? panel.attempt()->interaction_mode : panel.interaction_mode(),
    };
}

// Needs a loaded draft, because the help text reads its detail when projects are unavailable. The
// form is built only after that has been checked.
ProjectSection project_section(const Panel& panel, const Facts& facts) {
    ProjectSection section;
    section.placeholder = facts.available ? "Choose a T3 project" : "T3 projects unavailable";
    section.enabled = !facts.locked && facts.available && (facts.target_connected || facts.no_target_at_all);
    if (!facts.available) {
        section.help = panel.draft()->detail;
    } else if (panel.selected_project()) {
        section.help = "Review the selected project, or choose another before starting.";
    } else {
        section.help = "No clear project match. Choose one before starting.";
    }
    // An unset mode also reads as plan mode, since just the work mode is told apart.
    section.mode_chip = facts.mode == InteractionMode::work ? "Work mode" : "Plan mode";
    if (facts.available)
        section.detail = panel.draft()->detail;
    return section;
}

DrawerForm form_of(const Panel& panel, const Facts& facts) {
    DrawerForm form{.locked = facts.locked, .brief_note = facts.locked ? "Submitted" : "Editable"};
    if (!facts.copy_target)
        form.project = project_section(panel, facts);
    return form;
}

// A locked drawer keeps its form even if the target goes offline, so the submitted text stays
// visible for a retry.
bool shows_form(const Facts& facts) {
    return facts.copy_target || facts.locked || (facts.target_connected && facts.available) ||
           (facts.no_target_at_all && facts.available);
}

// Mirrors the conditions under which the panel accepts a submission, so that the button is not
// offered for a press it would ignore.
bool start_enabled(const Panel& panel, const Facts& facts) {
    if (panel.draft_loading() || panel.submitting() || !facts.available || panel.connections().busy) {
        return false;
    }
    // A retry resends the saved attempt, so the present project selection does not matter.
    if (panel.attempt())
        return true;
    const auto& project = panel.project_select().selected();
    return project && panel.selected_project_ready(*project);
}

std::string start_label(const Panel& panel) {
    if (panel.submitting())
        return "Starting\u2026";
    return panel.attempt() ? "Retry same T3 task" : "Start in T3 Code";
}

DrawerFooter footer_of(const Panel& panel, const Facts& facts) {
    // Without a draft this binds to a temporary empty optional, whose lifetime the reference
    // extends to the end of the function.
    const auto& receipt = panel.draft() ? panel.draft()->receipt : std::nullopt;
    DrawerFooter footer{.close_label = receipt || facts.locked ? "Close" : "Cancel"};
    if (receipt) {
        // With a missing link, or one that fails the check, the footer keeps no action and offers
        // just "Close".
        if (receipt->thread_url && safe_thread_url(*receipt->thread_url)) {
            footer.action = DrawerAction::open_in_t3;
            footer.action_label = "Open in T3 Code";
            footer.action_enabled = true;
        }
    } else if (facts.copy_target) {
        footer.action = DrawerAction::copy_markdown;
        footer.action_label = panel.copied() ? "Copied Markdown" : "Copy Markdown";
        // Copying needs a loaded draft but no project and no available T3, unlike starting.
        footer.action_enabled = panel.draft() && !panel.draft_loading() && !panel.submitting();
    } else if (panel.draft()) {
        footer.action = DrawerAction::start;
        footer.action_label = start_label(panel);
        footer.action_enabled = start_enabled(panel, facts);
    }
    return footer;
}

} // namespace

DrawerView drawer_view(const Panel& panel) {
    const Facts facts = facts_of(panel);
    DrawerView view{
        .refresh_enabled = !panel.draft_loading() && !panel.submitting() && !panel.connections().busy,
        .error = panel.error_text(),
        .footer = footer_of(panel, facts),
    };
    const auto& draft = panel.draft();
    // The receipt comes before every other state and leaves the connections hidden, since the
    // target can no longer be changed for this handoff.
    if (draft && draft->receipt) {
        view.body = DrawerBody::receipt;
        view.receipt = ReceiptLines{
            .heading = "Handed off to T3 Code \u00B7 " + draft->receipt->project_name,
            .status = "Task " + draft->receipt->thread_id + " \u00B7 " + draft->receipt->status +
                      ". Continue in T3 Code. Varnel keeps this handoff receipt.",
        };
        return view;
    }
    view.shows_connections = true;
    // A missing draft is either still on its way or failed to load; the loading flag tells the two
    // apart.
    if (!draft) {
        view.body = panel.draft_loading() ? DrawerBody::preparing : DrawerBody::load_failed;
    } else if (shows_form(facts)) {
        view.body = DrawerBody::form;
        view.form = form_of(panel, facts);
    } else {
        // A draft is loaded, but the target is not connected or T3 is unavailable, and no attempt
        // locks the drawer.
        view.body = DrawerBody::preview;
    }
    return view;
}

} // namespace varnel_desktop::view::model::handoff
