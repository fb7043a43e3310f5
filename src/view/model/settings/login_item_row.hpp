#pragma once
// The "Start Varnel at login" row for each state of the login item: whether the switch is on and may be
// changed, its description, and whether the row that opens the session's startup settings is shown.

#include "prefs/login_item.hpp"

#include <optional>
#include <string>

namespace varnel_desktop::view::model::settings {

struct LoginItemRow {
    bool on = false;
    bool can_change = false;
    std::string description;
    bool open_settings = false;

    friend bool operator==(const LoginItemRow&, const LoginItemRow&) = default;
};

// None while the state is still being worked out: the switch waits, off.
LoginItemRow login_item_row(const std::optional<prefs::login_item::Status>& status);

} // namespace varnel_desktop::view::model::settings
