#include "prefs/former.hpp"

#include "platform/autostart.hpp"
#include "platform/bundle.hpp"
#include "platform/file_text.hpp"
#include "prefs/login_item.hpp"

#include <fmt/format.h>
#include <unistd.h>

namespace varnel_desktop::former {

namespace {

void write_line(const Launch& launch, const std::string& text) {
    if (launch.line) {
        launch.line(text);
        return;
    }
    const std::string out = text + '\n';
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, out.data(), out.size());
}

void move_defaults(const Launch& launch) {
    if (launch.app_identifier != this_app || !launch.domains) {
        return;
    }
    const auto moved = merged(launch.domains->read(earlier_app), launch.domains->read(this_app));
    if (!moved) {
        return;
    }
    // The old domain goes only once the new one holds everything: a failed write loses nothing.
    if (!launch.domains->write(this_app, *moved) || !launch.domains->remove(earlier_app)) {
        return;
    }
    write_line(launch, fmt::format("moved the app's defaults from {} to {}", earlier_app, this_app));
}

void remove_earlier_login_item(const Launch& launch) {
    if (!launch.bundled || login_item::separate_job_runs(*launch.jobs) || !launch.earlier_entry) {
        return;
    }
    const auto there = platform::file_text(*launch.earlier_entry, 1);
    if (!there && there.error() == std::errc::no_such_file_or_directory) {
        return;
    }
    if (auto removed = platform::autostart::remove(*launch.earlier_entry); !removed) {
        write_line(launch,
                   fmt::format("login item: couldn't unload {}: {}", earlier_login_item, removed.error()));
        return;
    }
    write_line(launch,
               fmt::format("login item: unloaded {}, from before Varnel's ids changed", earlier_login_item));
}

} // namespace

Launch this_launch() {
    Launch launch;
    if (auto folder = defaults::folder()) {
        launch.domains.emplace(*folder);
    }
    launch.bundled = platform::bundle::bundled();
    launch.jobs = &platform::services::jobs();
    if (auto folder = platform::autostart::folder()) {
        launch.earlier_entry = *folder / fmt::format("{}.desktop", earlier_login_item);
    }
    return launch;
}

std::optional<nlohmann::ordered_json> merged(const std::optional<nlohmann::ordered_json>& earlier,
                                             const std::optional<nlohmann::ordered_json>& current) {
    if (!earlier || earlier->empty()) {
        return std::nullopt;
    }
    auto copy = *earlier;
    if (current) {
        for (const auto& [key, value] : current->items()) {
            copy[key] = value;
        }
    }
    return copy;
}

void at_launch(const Launch& launch) {
    move_defaults(launch);
    remove_earlier_login_item(launch);
}

} // namespace varnel_desktop::former
