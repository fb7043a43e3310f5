/*
 * Builds the menu bar from constant tables: the menus are walked in order, and each item name is
 * looked up in the action registry, so the bar holds no behaviour of its own.
 */
#include "view/shell/menus.hpp"

#include "view/look/qt_text.hpp"

#include <QMenu>
#include <array>

namespace varnel_desktop::view::shell {

namespace {

constexpr std::array<std::string_view, 6> app_items = {
    "varnel::OpenSettings", "", "varnel::Hide", "", "varnel::Quit", "varnel::QuitCompletely"};
constexpr std::array<std::string_view, 1> file_items = {"varnel::NewThread"};
constexpr std::array<std::string_view, 1> view_items = {"varnel::ToggleSidebar"};
constexpr std::array<std::string_view, 4> window_items = {"varnel::Minimize", "varnel::Zoom", "",
                                                          "varnel::CloseWindow"};
constexpr std::array<std::string_view, 1> help_items = {"varnel::ShowSetup"};

// The specs only hold spans into the arrays above. Those have static storage, so what menu_specs()
// hands out stays valid for the whole run.
constexpr std::array<MenuSpec, 5> menus = {{
    {"Varnel", app_items},
    {"File", file_items},
    {"View", view_items},
    {"Window", window_items},
    {"Help", help_items},
}};

} // namespace

std::span<const MenuSpec> menu_specs() {
    return menus;
}

void fill_menu_bar(QMenuBar& bar, const Actions& actions) {
    for (const auto& spec : menus) {
        const QString title = look::qs(spec.title);
        QMenu* menu = bar.addMenu(title);
        // The object name follows the title in lower case, so "File" becomes "menu-file" and
        // changes whenever the title does.
        menu->setObjectName(QStringLiteral("menu-") + title.toLower());
        for (const auto name : spec.items) {
            if (name.empty()) {
                menu->addSeparator();
            } else if (QAction* action = actions.find(name)) {
                menu->addAction(action);
            }
        }
    }
}

} // namespace varnel_desktop::view::shell
