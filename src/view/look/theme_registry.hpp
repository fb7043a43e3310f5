#pragma once
// The themes the app can show, by name. At start-up `init` hands it the five embedded family documents;
// a document that doesn't load is skipped, so its family shows the built-in default themes instead.
//
// Usage:
//     look::ThemeRegistry registry;
//     view::init(registry, view::embedded_theme_documents());
//     const look::Theme& dark = registry.theme_or_default("Grove Dark", prefs::Mode::dark);

#include "view/look/theme.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::view::look {

class ThemeRegistry {
public:
    // Registers both themes of the document under their names (a name registered before is replaced), or
    // none of them when the document doesn't load.
    [[nodiscard]] std::expected<void, std::string> load(std::string_view document);

    bool holds(std::string_view name) const;
    std::size_t size() const { return themes_.size(); }
    // The theme of this name; the built-in default of `mode` when there is no name or no such theme.
    const Theme& theme_or_default(const std::optional<std::string>& name, prefs::Mode mode) const;

private:
    std::vector<Theme> themes_;
};

// The built-in neutral theme of each mode: what a family without registered themes shows, and the colour
// of a key that a theme leaves out.
const Theme& default_theme(prefs::Mode mode);

// Loads every document in order; the failures are dropped.
void init(ThemeRegistry& registry, std::span<const std::string> documents);

// The five family documents embedded in the program, in family order.
std::vector<std::string> embedded_theme_documents();

} // namespace varnel_desktop::view::look
