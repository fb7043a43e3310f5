#pragma once
// What the Settings screen reads and reaches while it is open: the preferences, the server, the theme, the
// background agent's mirrored state, the login item's last known status and where it is worked out from,
// and the location status; and how often its tasks run.

#include "prefs/global.hpp"
#include "prefs/location.hpp"
#include "prefs/login_item.hpp"
#include "view/link/server_link.hpp"

#include <chrono>
#include <functional>
#include <optional>

namespace varnel_desktop::view::look {
class Theme;
}

namespace varnel_desktop::view::link {
class AgentLink;
}

namespace varnel_desktop::view::setup {
class LoginItemGlobal;
}

namespace varnel_desktop::view::settings {

class TakeOverPage;

struct RecordingsTimings {
    // How often a recording sent to be transcribed again is asked after, and for how long.
    std::chrono::milliseconds poll{250};
    std::chrono::milliseconds deadline{600'000};
    // How often the player is asked whether it has ended.
    std::chrono::milliseconds watch{250};
};

struct SettingsTimings {
    // The login item's status is worked out again this often.
    std::chrono::milliseconds login_item{3000};
    // The location status is read again this often.
    std::chrono::milliseconds location{1000};
    // A pairing code's countdown is drawn again this often.
    std::chrono::milliseconds countdown{1000};
    // How often the agent picker loads the default choice again.
    std::chrono::milliseconds picker_reload{20000};
    RecordingsTimings recordings{};
};

struct SettingsContext {
    prefs::Global* prefs = nullptr;
    link::ServerLink server{};
    std::function<const look::Theme&()> theme{};
    // None without the agent client: the pairing panel and the devices show the agent's empty state.
    link::AgentLink* agent = nullptr;
    // None where nothing keeps the login item's status.
    setup::LoginItemGlobal* login_item = nullptr;
    // None where there is no login item to ask.
    std::optional<prefs::login_item::Host> login_host{};
    // The location sharing's status; none where nothing shares the location.
    std::function<prefs::location::Status()> location{};
    // Switches location sharing on or off; none where nothing shares the location.
    std::function<void(bool)> set_location{};
    // Shows where the session's startup programs are kept; none where there is no such place.
    std::function<void()> open_login_items{};
    SettingsTimings timings{};
    // Make the open-source licences page and the Diagnostics page, each a new one at every opening; none
    // where the build has no such page, and then the About page's button for it takes no click.
    std::function<TakeOverPage*()> licences_page{};
    std::function<TakeOverPage*()> diagnostics_page{};
};

} // namespace varnel_desktop::view::settings
