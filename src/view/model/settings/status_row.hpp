#pragma once
// One status line of the Settings screen as plain data: a name, a status word in a tone, and an optional
// detail line; and the two lines several pages share, the relay connection and one destination of the
// server.
//
// Usage:
//     const settings::StatusRow line = settings::connection_row(agent.state().status, prefs.get());
//     const settings::StatusRow hermes = settings::destination_row(destinations.front());

#include "prefs/prefs.hpp"
#include "relay/relay_state.hpp"
#include "view/model/settings/destination.hpp"

#include <optional>
#include <string>

namespace varnel_desktop::view::model::settings {

enum class Tone { success, warning, danger, muted };

struct StatusRow {
    std::string name;
    std::string status;
    Tone tone = Tone::muted;
    std::optional<std::string> detail{};

    friend bool operator==(const StatusRow&, const StatusRow&) = default;
};

// The relay's connection as the Secure Relay page shows it: what the agent reports, and for a relay that is
// off, why (switched off, still reading the sign-in, or nothing to sign in with).
StatusRow connection_row(const relay::Status& status, const prefs::Prefs& prefs);
StatusRow destination_row(const Destination& destination);

} // namespace varnel_desktop::view::model::settings
