#pragma once
// The About page's texts and rules as plain data: the line copied for a bug report, the acknowledgements
// line with the number of open-source packages, and when the updater's switch and buttons take a click.
//
// Usage:
//     copy(settings::bug_report_text(build_info::version(), build_info::build()));
//     describe(settings::acknowledgements(settings::licence_count(settings::licences_file(exe))));

#include "relay/relay_state.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::view::model::settings {

// "Varnel 0.1.0, Build 1027 (1a2b3c4d)".
std::string bug_report_text(std::string_view version, std::string_view build);

// The rights notice, then "Built with {} open-source packages."; the notice alone while the number is not
// known.
std::string acknowledgements(std::optional<std::size_t> packages);

// Automatic updates can be switched only on a copy that updates itself.
bool updates_switchable(const relay::UpdateStatus& status);

} // namespace varnel_desktop::view::model::settings
