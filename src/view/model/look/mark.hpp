#pragma once
// The small leading mark of a status, a step or a setup line: a character, an icon, or an icon that spins
// while something is under way, drawn in one palette colour.

#include "view/model/look/palette.hpp"

#include <string>

namespace varnel_desktop::view::model::look {

struct Mark {
    enum class Kind { text, icon, spinner };
    Kind kind = Kind::icon;
    // The character for `text`; the icon's name ("loader-circle") otherwise.
    std::string content;
    look::Field colour = look::Field::muted;

    friend bool operator==(const Mark&, const Mark&) = default;
};

// The embedded path of an icon by name: "icons/{name}.svg".
std::string icon_path(std::string_view name);

} // namespace varnel_desktop::view::model::look
