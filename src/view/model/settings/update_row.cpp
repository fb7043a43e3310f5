/*
 * Turns the agent's update state into the row's sentence and button flags. update_row first
 * compares the running version with this window's, and a difference takes the place of the
 * updater's own sentence. The flags come from the status either way. The versions are compared as
 * text, so this_version must have the shape version_text gives.
 */
#include "view/model/settings/update_row.hpp"

#include "common/overloaded.hpp"
#include "upkeep/release/version.hpp"

#include <fmt/format.h>

namespace varnel_desktop::view::model::settings {

namespace {

using S = relay::UpdateStatus;

// The agent's reasons are sentences of their own: the row's sentence adds its full stop only once.
std::string_view without_full_stop(std::string_view why) {
    // Takes off one stop only: "No network." ends up as "Couldn't update: No network.", while a
    // reason ending in three dots keeps two, and the row's own stop makes three again.
    if (why.ends_with('.')) {
        why.remove_suffix(1);
    }
    return why;
}

std::string status_text(const S& status, bool auto_update) {
    return std::visit(
        varnel::Overloaded{
            [&](const S::Idle&) {
                return std::string(auto_update ? "Varnel looks for a new version about once a day."
                                               : "Automatic updates are off.");
            },
            [](const S::Unsupported& s) { return s.why; },
            [](const S::Checking&) { return std::string("Checking\u2026"); },
            [](const S::UpToDate&) { return std::string("Varnel is up to date."); },
            [](const S::Available& s) { return fmt::format("Varnel {} is available.", s.version); },
            [](const S::Downloading& s) { return fmt::format("Downloading Varnel {}\u2026", s.version); },
            [](const S::Waiting& s) {
                // Unlike the failure below, why stands as a sentence of its own here, so it keeps
                // its full stop.
                return fmt::format("Varnel {} is ready to install. {}", s.version, s.why);
            },
            [](const S::Installing& s) { return fmt::format("Installing Varnel {}\u2026", s.version); },
            [](const S::Failed& s) { return fmt::format("Couldn't update: {}.", without_full_stop(s.why)); },
            [](const S::Skipped& s) {
                return fmt::format(
                    "Varnel {} didn't start on this computer, so the version before it was put "
                    "back. The next version will be installed as usual.",
                    s.version);
            },
        },
        status.value);
}

// Check for updates waits while the updater is busy or cannot update this copy at all.
bool can_check(const S& status) {
    // Waiting is not in this list, so an update that is ready to install doesn't block another
    // check. A status added later allows a check unless it is listed here.
    return !std::holds_alternative<S::Unsupported>(status.value) &&
           !std::holds_alternative<S::Checking>(status.value) &&
           !std::holds_alternative<S::Downloading>(status.value) &&
           !std::holds_alternative<S::Installing>(status.value);
}

} // namespace

std::string version_text(std::string_view version, std::string_view build) {
    return fmt::format("{}-{}", version, build);
}

std::string shown_running(std::string_view running) {
    const auto hyphen = running.find('-');
    if (hyphen == std::string_view::npos) {
        return std::string(running);
    }
    // "0.2.0-1031" splits at its first hyphen into "0.2.0" and "1031"; when from_parts gives no
    // version for the pair, the text comes back whole.
    const auto version =
        upkeep::release::Version::from_parts(running.substr(0, hyphen), running.substr(hyphen + 1));
    return version ? version->shown() : std::string(running);
}

UpdateRow update_row(const relay::UpdateState& update, std::string_view this_version, bool auto_update) {
    UpdateRow row;
    // An empty running says nothing about the agent's version, so it isn't taken for a difference.
    if (!update.running.empty() && update.running != this_version) {
        // The agent was restarted into the new version; this window still runs the old program.
        row.text = fmt::format("Varnel was updated to {}. This window is still the version before: quit "
                               "Varnel (Ctrl+Q) and open it again.",
                               shown_running(update.running));
    } else {
        row.text = status_text(update.status, auto_update);
    }
    row.failed = std::holds_alternative<S::Failed>(update.status.value);
    row.install = std::holds_alternative<S::Available>(update.status.value);
    row.check = can_check(update.status);
    return row;
}

} // namespace varnel_desktop::view::model::settings
