#pragma once
// The appearance preferences applied to the running Qt application: the registry's themes by name, and the
// active one set as the application's palette and style sheet. The desktop's own light or dark mode comes
// from `system_mode` (the portal's answer, kept by the app).

#include "prefs/look.hpp"
#include "view/look/theme_registry.hpp"

#include <functional>

namespace varnel_desktop::view::look {

class QtLook final : public prefs::Look {
public:
    QtLook(const ThemeRegistry& registry, std::function<prefs::Mode()> system_mode);

    bool holds(std::string_view theme_name) const override;
    void use(const prefs::Variants& variants) override;
    prefs::Mode system_mode() const override;
    void set_mode(prefs::Mode mode, std::optional<prefs::WindowId> window) override;

    // The theme shown now.
    const Theme& active() const;

private:
    void apply();

    const ThemeRegistry* registry_;
    std::function<prefs::Mode()> system_mode_;
    prefs::Variants variants_;
    prefs::Mode mode_ = prefs::Mode::light;
    const Theme* applied_ = nullptr;
};

} // namespace varnel_desktop::view::look
