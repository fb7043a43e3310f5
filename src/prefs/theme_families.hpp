#pragma once
// The theme families the user chooses from in Settings: each names a light and a dark theme of the UI
// toolkit's theme registry, which the desktop app fills with its built-in themes.

#include <span>
#include <string_view>

namespace varnel_desktop::prefs::themes {

struct Family {
    std::string_view id;
    std::string_view label;
    std::string_view light; // the theme names in the registry
    std::string_view dark;
};

// Every family in the order Settings lists them; the first is the default.
std::span<const Family> families();

// The family with exactly this id; any other id gives the first family, "varnel".
const Family& family(std::string_view id);

} // namespace varnel_desktop::prefs::themes
