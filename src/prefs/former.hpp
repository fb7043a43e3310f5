#pragma once
// Moving an install over from the identifiers of earlier builds (`legacy.varnel…`, then `mac.varnel…`) to
// this build's app id `app.varnel.Varnel`, at each start of the desktop app: the saved user defaults move to
// the app id (a key set under both keeps the newer value), and the login items left under the earlier labels
// (autostart entries `{label}.desktop`) are removed. Both steps are idempotent; every failure is a line on
// standard error or, for the defaults, silence.

#include "platform/session/services.hpp"
#include "prefs/defaults.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::prefs::former {

inline constexpr std::string_view this_app = "app.varnel.Varnel";
// The earlier app identifiers, newest first.
inline constexpr std::string_view earlier_apps[] = {"mac.varnel.desktop", "legacy.varnel.desktop"};
// The login item's labels in earlier builds, whose agents the session started with `XPC_SERVICE_NAME` set to
// the label, from the autostart entry `{label}.desktop`.
inline constexpr std::string_view earlier_login_items[] = {"mac.varnel.background",
                                                           "legacy.varnel.background"};

// Whether `label` is one of earlier_login_items.
bool is_earlier_login_item(std::string_view label);
// The autostart entry's file name of an earlier login item's label.
std::string earlier_entry_name(std::string_view label);

struct Launch {
    // The running copy's app identifier: only this build's moves the defaults.
    std::string_view app_identifier = this_app;
    // The user's defaults; none without a home folder.
    std::optional<defaults::Domains> domains;
    bool bundled = false;
    platform::session::services::Jobs* jobs = nullptr;
    // The user's autostart folder, where the earlier login items' entries are; none without one.
    std::optional<std::filesystem::path> autostart;
    // Where the lines go: standard error unless told otherwise.
    std::function<void(std::string_view)> line;
};

// The launch of this program as it runs: this build's identifier, the user's folders and service jobs.
Launch this_launch();

// The old domain's entries with the new domain's added over them; none when there is nothing to move.
std::optional<nlohmann::ordered_json> merged(const std::optional<nlohmann::ordered_json>& earlier,
                                             const std::optional<nlohmann::ordered_json>& current);

void at_launch(const Launch& launch);

} // namespace varnel_desktop::prefs::former
