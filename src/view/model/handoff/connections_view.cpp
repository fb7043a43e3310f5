/*
 * Derives the connection part of the drawer from the panel and changes nothing in it. The selected
 * target is first resolved to a listed connection or to null, and the notes, form part, removal
 * text and pairing section all follow from that one pointer. The helpers that take the pointer
 * handle null themselves, while the later steps rely on the form part or an early return to rule
 * it out.
 */
#include "view/model/handoff/connections_view.hpp"

#include <algorithm>

namespace varnel_desktop::view::model::handoff {

namespace {

using connections::Connection;

// The clipboard target has no connection behind it, so it is answered before the null check, which
// would otherwise leave it without a note.
std::vector<std::string> target_notes(const Panel& panel, const Connection* chosen) {
    const auto& manager = panel.connections();
    if (manager.selected_target == copy_markdown_target) {
        return {"Copy a reviewed Markdown brief to your clipboard. No account or connection needed; nothing "
                "launches."};
    }
    if (chosen == nullptr)
        return {};
    std::vector<std::string> notes{chosen->endpoint + " \u00B7 " + chosen->detail};
    const auto& draft = panel.draft();
    const bool has_projects = draft && std::ranges::any_of(draft->projects, [&](const auto& project) {
                                  return project.connection_id == chosen->id;
                              });
    // An empty project list is worth a note only once the connection is up and a draft has loaded;
    // before that it says nothing about the target.
    if (chosen->connected && draft && !has_projects) {
        notes.emplace_back("No projects loaded for this connection. Check that T3 is reachable and has a "
                           "project, then Refresh.");
    }
    return notes;
}

std::vector<SuggestionRow> suggestion_rows(const connections::Connections& manager) {
    std::vector<SuggestionRow> rows;
    // Suggestions are for an empty, settled list: while it loads, connections may still arrive.
    if (manager.form_open || manager.loading || !manager.connections.empty())
        return rows;
    for (std::size_t i = 0; i < manager.suggestions.size(); ++i) {
        const auto& suggestion = manager.suggestions[i];
        // The index keeps row ids distinct even if two suggestions share a name.
        rows.push_back({.id = "suggested-t3-target" + std::to_string(i),
                        .detail = suggestion.detail,
                        .label = "Set up " + suggestion.name});
    }
    return rows;
}

// Adding wins over a selected connection, and a pending removal counts only while a connection is
// selected. The confirming part therefore implies a non-null connection, which the removal text
// depends on.
FormPart form_part(const connections::Connections& manager, const Connection* chosen) {
    if (manager.adding)
        return FormPart::adding;
    if (chosen == nullptr)
        return FormPart::none;
    return manager.confirm_remove ? FormPart::confirming : FormPart::managing;
}

} // namespace

ConnectionsView connections_view(const Panel& panel) {
    const auto& manager = panel.connections();
    const Connection* chosen =
        manager.selected_target == copy_markdown_target ? nullptr : manager.find(manager.selected_target);
    // Any running request disables the part, whether it belongs to the connections, the draft or
    // the launch.
    const bool disabled = manager.loading || manager.busy || panel.draft_loading() || panel.submitting();
    ConnectionsView view{
        .disabled = disabled,
        .locked = disabled || panel.attempt().has_value(),
        .manage_enabled = !disabled && chosen != nullptr,
        .error = manager.error,
        .notes = target_notes(panel, chosen),
        .suggestions = suggestion_rows(manager),
    };
    if (manager.form_open) {
        view.form = form_part(manager, chosen);
        if (view.form == FormPart::confirming) {
            view.removal_text =
                "Remove " + chosen->name + " (" + chosen->endpoint +
                ") from Varnel? This deletes the saved local grant, but does not revoke access "
                "in T3. Pending launches on this connection cannot be retried. Revoke Varnel in "
                "T3 separately.";
        }
    }
    // Past this point the connection is dereferenced freely; without one there is nothing to pair
    // or connect.
    if (chosen == nullptr)
        return view;
    if (view.form == FormPart::managing) {
        view.pairing = PairingSection{
            .heading = "Connect to " + chosen->name,
            .target_line = "Target: " + chosen->endpoint,
            .connect_label = manager.busy ? "Connecting\u2026" : "Connect \u00B7 Supervised",
        };
    } else if (!manager.form_open && !manager.adding && !manager.confirm_remove && !chosen->connected) {
        view.offers_connect = true;
    }
    return view;
}

} // namespace varnel_desktop::view::model::handoff
