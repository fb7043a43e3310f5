/*
 * Turns an icon's name into its path, inserting the name unchanged.
 */
#include "view/model/look/mark.hpp"

#include <fmt/format.h>

namespace varnel_desktop::view::model::look {

std::string icon_path(std::string_view name) {
    return fmt::format("icons/{}.svg", name);
}

} // namespace varnel_desktop::view::model::look
