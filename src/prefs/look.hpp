#pragma once
// The appearance preferences applied to the UI toolkit: the theme family's light and dark themes and the
// colour mode. The toolkit stands behind `Look`, which the desktop app's themes fill in, so that this side
// stays free of it; tests use a fake that records what was applied.
//
// Usage:
//     prefs::apply_appearance(global.get(), look);                 // at start-up and after every update
//     prefs::apply_appearance(global.get(), look, window_id);      // when the desktop's appearance changes

#include "prefs/prefs.hpp"
#include "prefs/theme_families.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_desktop::prefs {

enum class Mode { light, dark };

// The toolkit's handle of one window (a native window id).
struct WindowId {
    std::uintptr_t value = 0;

    friend bool operator==(const WindowId&, const WindowId&) = default;
};

// The two configurations of the active theme, each a theme of the registry by name; none stands for the
// registry's default light (or dark) configuration.
struct Variants {
    std::optional<std::string> light;
    std::optional<std::string> dark;

    friend bool operator==(const Variants&, const Variants&) = default;
};

class Look {
public:
    virtual ~Look() = default;

    // Whether the toolkit's theme registry holds a theme of this name.
    virtual bool holds(std::string_view theme_name) const = 0;
    // Makes these the active theme's light and dark configurations; the toolkit re-applies the one in use
    // and redraws its windows.
    virtual void use(const Variants& variants) = 0;
    // The light or dark appearance the desktop shows now.
    virtual Mode system_mode() const = 0;
    // Switches the active theme to this mode and redraws; the window, when given, goes along with the change.
    virtual void set_mode(Mode mode, std::optional<WindowId> window) = 0;
};

// The family's two themes as the registry holds them: a name it lacks gives its default configuration.
Variants variants(const themes::Family& family, const Look& look);

// The mode the `appearance` preference asks for: "system" follows the desktop's current appearance.
Mode mode_of(Appearance appearance, const Look& look);

// Applies `theme` and `appearance`; it cannot fail (an unknown family id gives the default family).
void apply_appearance(const Prefs& prefs, Look& look, std::optional<WindowId> window = std::nullopt);

} // namespace varnel_desktop::prefs
