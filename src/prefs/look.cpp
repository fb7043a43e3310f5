/*
 * Turns the saved theme and appearance into calls on Look, replacing theme names the registry
 * lacks with none, so that its default configuration is used.
 */
#include "prefs/look.hpp"

namespace varnel_desktop::prefs {

namespace {

std::optional<std::string> held(std::string_view name, const Look& look) {
    if (look.holds(name)) {
        return std::string(name);
    }
    return std::nullopt;
}

} // namespace

Variants variants(const themes::Family& family, const Look& look) {
    return {held(family.light, look), held(family.dark, look)};
}

Mode mode_of(Appearance appearance, const Look& look) {
    switch (appearance) {
    case Appearance::light:
        return Mode::light;
    case Appearance::dark:
        return Mode::dark;
    case Appearance::system:
        break;
    }
    return look.system_mode();
}

void apply_appearance(const Prefs& prefs, Look& look, std::optional<WindowId> window) {
    // The configurations go in before the mode, so that the switch picks from the new family's
    // pair.
    look.use(variants(themes::family(prefs.theme), look));
    look.set_mode(mode_of(prefs.appearance, look), window);
}

} // namespace varnel_desktop::prefs
