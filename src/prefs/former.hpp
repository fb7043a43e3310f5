#pragma once
// Moving an install over from the identifiers of earlier builds (`legacy.varnel…`) to this build's
// (`mac.varnel…`), at each start of the desktop app: the saved user defaults move to the new app identifier
// (a key set under both keeps the new value), and the login item left under the earlier label is removed.
// Both steps are idempotent; every failure is a line on standard error or, for the defaults, silence.

#include "platform/services.hpp"
#include "prefs/defaults.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace varnel_desktop::former {

inline constexpr std::string_view earlier_app = "legacy.varnel.desktop";
inline constexpr std::string_view this_app = "mac.varnel.desktop";
inline constexpr std::string_view earlier_login_item = "legacy.varnel.background";

struct Launch {
    // The running copy's app identifier: only this build's moves the defaults.
    std::string_view app_identifier = this_app;
    // The user's defaults; none without a home folder.
    std::optional<defaults::Domains> domains;
    bool bundled = false;
    platform::services::Jobs* jobs = nullptr;
    // The earlier login item's autostart entry; none without an autostart folder.
    std::optional<std::filesystem::path> earlier_entry;
    // Where the lines go: standard error unless told otherwise.
    std::function<void(std::string_view)> line;
};

// The launch of this program as it runs: this build's identifier, the user's folders and service jobs.
Launch this_launch();

// The old domain's entries with the new domain's added over them; none when there is nothing to move.
std::optional<nlohmann::ordered_json> merged(const std::optional<nlohmann::ordered_json>& earlier,
                                             const std::optional<nlohmann::ordered_json>& current);

void at_launch(const Launch& launch);

} // namespace varnel_desktop::former
