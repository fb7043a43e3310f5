#pragma once
// What the review drawer shows for the panel's state, without a widget: which body it draws, every text,
// which controls are enabled and which action the footer offers. The drawer's widget draws this after the
// panel's `sync_connections` and `sync` have run for the frame.
//
//     const DrawerView view = drawer_view(panel);
//     refresh->setEnabled(view.refresh_enabled);

#include "view/model/handoff/panel.hpp"

#include <optional>
#include <string>

namespace varnel_desktop::view::model::handoff {

enum class DrawerBody {
    receipt,     // the two receipt lines, and nothing else
    preparing,   // "Preparing handoff…"
    load_failed, // "Could not load the handoff. Refresh to try again."
    form,
    preview,
};

struct ReceiptLines {
    std::string heading{};
    std::string status{};
};

// The project part of the form, shown for a T3 target or none (never for the Markdown copy).
struct ProjectSection {
    std::string placeholder{};
    bool enabled = false;
    std::string help{};
    std::string mode_chip{};
    std::optional<std::string> detail{};
};

struct DrawerForm {
    bool locked = false; // the fields are disabled and the brief kept as it was sent
    std::string brief_note{};
    std::optional<ProjectSection> project{};
};

enum class DrawerAction { none, open_in_t3, copy_markdown, start };

struct DrawerFooter {
    std::string close_label{};
    DrawerAction action = DrawerAction::none;
    std::string action_label{};
    bool action_enabled = false;
};

struct DrawerView {
    bool refresh_enabled = false;
    std::optional<std::string> error{};
    DrawerBody body = DrawerBody::preparing;
    bool shows_connections = false;
    std::optional<ReceiptLines> receipt{};
    std::optional<DrawerForm> form{};
    DrawerFooter footer{};
};

[[nodiscard]] DrawerView drawer_view(const Panel& panel);

} // namespace varnel_desktop::view::model::handoff
