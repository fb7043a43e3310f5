#pragma once
// The menu bar: Varnel, File, View, Window and Help, each item one of the registry's actions.

#include "view/shell/actions.hpp"

#include <QMenuBar>
#include <span>
#include <string_view>

namespace varnel_desktop::view::shell {

struct MenuSpec {
    std::string_view title;
    // Action names in order; an empty name is a separator.
    std::span<const std::string_view> items;
};

std::span<const MenuSpec> menu_specs();

// Fills `bar` with the menus; items whose action isn't bound are left out.
void fill_menu_bar(QMenuBar& bar, const Actions& actions);

} // namespace varnel_desktop::view::shell
