#pragma once
// What the target part of the review drawer shows for the connection manager's state, without a widget:
// the notes about the chosen target, the suggestions to set up, which part of the connection form is open,
// the pairing section, and what may be used. The widget draws this after `sync_connections` has run.

#include "view/model/handoff/panel.hpp"

#include <optional>
#include <string>
#include <vector>

namespace varnel_desktop::view::model::handoff {

inline constexpr std::string_view pairing_help =
    "If already paired but offline, restore connectivity and Refresh. To authorize access, get a one-time "
    "code "
    "from that T3 instance\u2019s Settings \u2192 Sharing & access, or run t3 auth pairing create. Enter it "
    "here; no browser is needed.";
inline constexpr std::string_view pairing_consent =
    "Connect grants Varnel Supervised access for up to 30 days: read projects and threads, and start, "
    "message "
    "and stop threads across ALL projects on this target. Permission prompts stay in T3. The one-time code "
    "is "
    "not saved; only the Varnel host stores the resulting access. Reconnecting prevents retrying pending "
    "launches under the previous grant.";

struct SuggestionRow {
    std::string id{};
    std::string detail{};
    std::string label{};
};

enum class FormPart {
    adding,
    managing,   // the selected connection's name and "Remove connection…"
    confirming, // the removal's confirmation in place of "Remove connection…"
    none,       // managing with no connection selected: only "Done managing"
};

struct PairingSection {
    std::string heading{};
    std::string target_line{};
    std::string connect_label{};
};

struct ConnectionsView {
    bool disabled = false; // a request runs: the inputs and most buttons are off
    bool locked = false;   // disabled, or a saved attempt fixes the target
    bool manage_enabled = false;
    std::optional<std::string> error{};
    std::vector<std::string> notes{};
    std::vector<SuggestionRow> suggestions{};
    std::optional<FormPart> form{};
    std::optional<std::string> removal_text{};
    std::optional<PairingSection> pairing{};
    bool offers_connect = false; // "Connect T3" for an unconnected connection while the form is closed
};

[[nodiscard]] ConnectionsView connections_view(const Panel& panel);

} // namespace varnel_desktop::view::model::handoff
