/*
 * Chooses the word, tone and detail for a status line. The relay's own state decides the
 * connection line, and prefs are read only when it is off, to say why; a destination's line comes
 * from its configured and reachable flags.
 */
#include "view/model/settings/status_row.hpp"

#include "common/overloaded.hpp"
#include "common/text.hpp"

#include <fmt/format.h>

namespace varnel_desktop::view::model::settings {

namespace {

// The order matters: a relay switched off says so before any sign-in is looked at, and an account
// is checked before the token, so a user with an account isn't told to enter one.
StatusRow relay_off(const prefs::Prefs& prefs) {
    if (!prefs.relay_enabled) {
        return {"Connection", "Off", Tone::muted};
    }
    if (prefs.relay_account) {
        return {"Connection", "Not connected", Tone::warning,
                "Varnel is reading this computer's sign-in. If this doesn't change, sign out and sign in "
                "again."};
    }
    // Trimmed, so a token of spaces alone counts as none.
    if (varnel::text::trim(prefs.relay_token).empty()) {
        return {"Connection", "Not signed in", Tone::warning,
                "Sign in, or enter a token under Use a different relay."};
    }
    return {"Connection", "Off", Tone::muted};
}

} // namespace

StatusRow connection_row(const relay::Status& status, const prefs::Prefs& prefs) {
    using S = relay::Status;
    return std::visit(varnel::Overloaded{
                          [&](const S::Off&) { return relay_off(prefs); },
                          [](const S::Connecting&) {
                              return StatusRow{"Connection", "Connecting\u2026", Tone::warning};
                          },
                          [](const S::Connected&) {
                              return StatusRow{"Connection", "Connected", Tone::success};
                          },
                          [](const S::Error& error) {
                              return StatusRow{"Connection", "Reconnecting", Tone::danger, error.message};
                          },
                      },
                      status.value);
}

StatusRow destination_row(const Destination& destination) {
    StatusRow row{destination.name, "Not set up", Tone::muted};
    // reachable is looked at only for a configured destination, so one that isn't set up keeps the
    // muted defaults.
    if (destination.configured) {
        row.status = destination.reachable ? "Connected" : "Not responding";
        row.tone = destination.reachable ? Tone::success : Tone::warning;
    }
    row.detail = destination.url ? fmt::format("{} \u00b7 {}", *destination.url, destination.detail)
                                 : destination.detail;
    return row;
}

} // namespace varnel_desktop::view::model::settings
