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
    SettingsTimings timings{};
};

} // namespace varnel_desktop::view::settings
