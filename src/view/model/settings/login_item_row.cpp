/*
 * Maps the login item's state to a switch row in one pure function: each case returns a complete
 * row, so nothing carries over from an earlier state.
 */
#include "view/model/settings/login_item_row.hpp"

namespace varnel_desktop::view::model::settings {

namespace {

constexpr const char* starts_at_login =
    "Varnel's background agent and server start when you log in, without opening this window, so your watch "
    "and iPhone can reach this computer after a restart.";

} // namespace

LoginItemRow login_item_row(const std::optional<prefs::login_item::Status>& status) {
    using S = prefs::login_item::Status;
    // Shares its text with not_registered and enabled, so when one of those arrives the
    // description stays put and only the switch changes.
    if (!status) {
        return {.on = false, .can_change = false, .description = starts_at_login, .open_settings = false};
    }
    switch (*status) {
    case S::unavailable:
        return {.on = false,
                .can_change = false,
                .description = "Varnel installed from varnel.app can start at login. This build can't.",
                .open_settings = false};
    case S::separate_job:
        return {.on = false,
                .can_change = false,
                .description = "This computer runs Varnel from a source checkout, whose systemd user units "
                               "start it.",
                .open_settings = false};
    case S::not_registered:
        return {.on = false, .can_change = true, .description = starts_at_login, .open_settings = false};
    case S::enabled:
        return {.on = true, .can_change = true, .description = starts_at_login, .open_settings = false};
    // The switch shows on although approval is still pending, and it can be turned off again. This
    // is the only case that sets open_settings.
    case S::requires_approval:
        return {.on = true,
                .can_change = true,
                .description = "Your desktop is waiting for your OK: turn Varnel on in your session's "
                               "startup applications.",
                .open_settings = true};
    }
    // Reached only by a value outside the listed enumerators; the defaults leave the switch off
    // and locked.
    return {};
}

} // namespace varnel_desktop::view::model::settings
