#pragma once
// One theme family document: the family's name and its light and dark themes, each a table of colours by
// key ("background", "sidebar.accent.background", …). Reading is strict: a document with a key it doesn't
// know, a repeated key, a colour that doesn't parse or a required colour missing fails as a whole, with
// the path of what is wrong ("themes[1].colors.border: `#12` is not a colour: …").

#include "prefs/look.hpp"
#include "view/model/look/colour.hpp"

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::view::look {

struct Theme {
    std::string name;
    prefs::Mode mode = prefs::Mode::light;
    std::map<std::string, model::look::Rgba, std::less<>> colours;

    std::optional<model::look::Rgba> colour(std::string_view key) const;
};

struct ThemeDocument {
    std::string name;
    std::vector<Theme> themes; // light, then dark
};

[[nodiscard]] std::expected<ThemeDocument, std::string> read_theme_document(std::string_view text);

// Every colour key a theme may hold; `required` ones every theme must hold.
struct ColourKey {
    std::string_view key;
    bool required = true;
};
std::span<const ColourKey> colour_keys();

} // namespace varnel_desktop::view::look
