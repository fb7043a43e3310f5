#pragma once
// The About page's update row as plain data: the sentence that says what the background agent's updater is
// doing (or that the agent already runs a newer Varnel than this window), whether it is drawn as a failure,
// and which of its two buttons it offers. The buttons only send a command: the row changes when the agent
// publishes its next update state.
//
// Usage:
//     const auto row = settings::update_row(agent.state().update, settings::version_text(v, b),
//     prefs.auto_update);
//     // row.text in the muted colour, or the danger colour when row.failed; Install only when row.install

#include "relay/relay_state.hpp"

#include <string>
#include <string_view>

namespace varnel_desktop::view::model::settings {

struct UpdateRow {
    std::string text;
    bool failed = false;
    // The Install button is shown.
    bool install = false;
    // Check for updates takes a click.
    bool check = true;

    friend bool operator==(const UpdateRow&, const UpdateRow&) = default;
};

// "{version}-{build}": the form in which the agent publishes the version it runs.
std::string version_text(std::string_view version, std::string_view build);

// A published `running` as the user reads it, "0.2.0 (1031)"; a text that is not a version and a build
// number joined by a hyphen is shown as it came.
std::string shown_running(std::string_view running);

UpdateRow update_row(const relay::UpdateState& update, std::string_view this_version, bool auto_update);

} // namespace varnel_desktop::view::model::settings
