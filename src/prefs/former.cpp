/*
 * Carries saved defaults and login items over from earlier identifiers at launch. `this_launch`
 * gathers the real folders and jobs into a `Launch`, and `at_launch` runs the two steps on it, so
 * another `Launch` can point the same steps elsewhere. The steps are independent: a failure in the
 * first doesn't keep the second from running.
 */
#include "prefs/former.hpp"

#include "platform/bundle.hpp"
#include "platform/files/file_text.hpp"
#include "platform/session/autostart.hpp"
#include "prefs/login_item.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <unistd.h>

namespace varnel_desktop::prefs::former {

namespace {

void write_line(const Launch& launch, const std::string& text) {
    if (launch.line) {
        launch.line(text);
        return;
    }
    // The newline is joined to the text first so that the whole line is handed over in one write.
    // A failed write is ignored, since there is nowhere left to report it.
    const std::string out = text + '\n';
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, out.data(), out.size());
}

// Newest first, so that a key of a newer earlier domain wins over an older one's.
void move_defaults(const Launch& launch) {
    if (launch.app_identifier != this_app || !launch.domains) {
        return;
    }
    for (const auto earlier : earlier_apps) {
        // The current domain is read again in each round, so it includes what the previous round
        // moved. With `{a:1}` in the newer domain and `{a:2, b:3}` in the older, the first round
        // stores `{a:1}` and the second `{a:1, b:3}`.
        const auto moved = merged(launch.domains->read(earlier), launch.domains->read(this_app));
        if (!moved) {
            continue;
        }
        // The old domain goes only once the new one holds everything: a failed write loses nothing.
        if (!launch.domains->write(this_app, *moved) || !launch.domains->remove(earlier)) {
            continue;
        }
        write_line(launch, fmt::format("moved the app's defaults from {} to {}", earlier, this_app));
    }
}

void remove_earlier_login_item(const Launch& launch, std::string_view label) {
    const auto entry = *launch.autostart / earlier_entry_name(label);
    const auto there = platform::files::file_text(entry, 1);
    // Only a missing entry ends here without a line. Any other read failure still goes on to the
    // removal, whose own result is then reported.
    if (!there && there.error() == std::errc::no_such_file_or_directory) {
        return;
    }
    if (auto removed = platform::session::autostart::remove(entry); !removed) {
        write_line(launch, fmt::format("login item: couldn't unload {}: {}", label, removed.error()));
        return;
    }
    write_line(launch, fmt::format("login item: unloaded {}, from before Varnel's ids changed", label));
}

void remove_earlier_login_items(const Launch& launch) {
    // The order matters: `jobs` is dereferenced only for a bundled copy, so it may stay null in an
    // unbundled launch but must be set in a bundled one.
    if (!launch.bundled || login_item::separate_job_runs(*launch.jobs) || !launch.autostart) {
        return;
    }
    for (const auto label : earlier_login_items) {
        remove_earlier_login_item(launch, label);
    }
}

} // namespace

bool is_earlier_login_item(std::string_view label) {
    return std::ranges::find(earlier_login_items, label) != std::ranges::end(earlier_login_items);
}

std::string earlier_entry_name(std::string_view label) {
    return fmt::format("{}.desktop", label);
}

Launch this_launch() {
    // `app_identifier` and `line` keep their defaults: this build's id, and standard error.
    Launch launch;
    if (auto folder = defaults::folder()) {
        launch.domains.emplace(*folder);
    }
    launch.bundled = platform::bundle::bundled();
    launch.jobs = &platform::session::services::jobs();
    launch.autostart = platform::session::autostart::folder();
    return launch;
}

std::optional<nlohmann::ordered_json> merged(const std::optional<nlohmann::ordered_json>& earlier,
                                             const std::optional<nlohmann::ordered_json>& current) {
    // An empty object counts as nothing to move, so its domain is neither copied nor removed.
    if (!earlier || earlier->empty()) {
        return std::nullopt;
    }
    auto copy = *earlier;
    if (current) {
        for (const auto& [key, value] : current->items()) {
            // Assignment replaces the earlier value under the same key and appends keys the
            // earlier domain lacks. Values are replaced whole; nested objects are not merged.
            copy[key] = value;
        }
    }
    return copy;
}

void at_launch(const Launch& launch) {
    move_defaults(launch);
    remove_earlier_login_items(launch);
}

} // namespace varnel_desktop::prefs::former
