#pragma once
// Whether this copy of Varnel updates itself and, when it does, what every step of the updater needs: the
// release list's address, the app folder being replaced, the settings folder holding `update.json`, the
// updater's fixed timing and the running version. Only a copy run from an app folder of the user's own
// updates itself: a build folder has no app folder to replace, and a folder the user does not own (a
// distribution's /usr) is kept up to date by whoever installed it.
//
//     const auto channel = upkeep::Channel::current();
//     if (const auto* releases = std::get_if<upkeep::ReleaseChannel>(&channel.kind)) { … }

#include "upkeep/release/version.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <variant>

namespace varnel_desktop::upkeep {

// The updater's timing: fixed, nothing configures it.
struct Timing {
    std::chrono::seconds first_check{60};      // after the updater's loop starts
    std::chrono::seconds check_every{86400};   // after the previous check, automatic or asked for
    std::chrono::seconds idle_wait{600};       // the loop's wait when nothing is staged and nothing asked
    std::chrono::seconds staged_retry{20};     // a staged update not yet installed tries again this often
    std::chrono::seconds confirm_after{30};    // a new version runs this long before it is confirmed
    std::chrono::seconds server_deadline{300}; // a new version whose server is not up by then goes back
    std::chrono::seconds server_patience{600}; // how long a silent server holds up an install
    unsigned unconfirmed_starts = 3;           // starts of an unconfirmed version before it goes back

    friend bool operator==(const Timing&, const Timing&) = default;
};

struct ReleaseChannel {
    std::string release_list;       // the release list's address
    std::filesystem::path app;      // the app folder: `<app>/bin/varnel-desktop`
    std::filesystem::path settings; // the settings folder, where `update.json` lies
    Timing timing;
    release::Version version; // the running one
};

// Why this copy does not update itself, as the user reads it.
struct Unsupported {
    std::string text;
};

// What Channel::current looks at, to be given by a test.
struct Surroundings {
    std::optional<std::filesystem::path> executable; // the running program
    std::optional<std::filesystem::path> settings;   // the settings folder
    std::string_view short_version;                  // "0.1.0", baked in at build time
    std::string_view build_number;                   // "1027"
    uid_t user;                                      // whom the app folder must belong to
};

// The release list's address and the host of the site that hands out releases: build settings.
std::string_view release_list_address();
std::string_view release_site();

struct Channel {
    std::variant<Unsupported, ReleaseChannel> kind;

    // The channel of this process, from its executable, the XDG settings folder, its baked version and
    // its user; never fails.
    static Channel current();
    // The first failing step decides: an app folder of the user's, a settings folder, a version.
    static Channel of(const Surroundings& surroundings);
};

} // namespace varnel_desktop::upkeep
