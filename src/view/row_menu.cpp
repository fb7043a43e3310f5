/*
 * Fills a menu with the items the model lists for an archived or unarchived thread, and wires each
 * to the caller's callback.
 */
#include "view/row_menu.hpp"

#include "view/chrome.hpp"

#include <QAction>
#include <QColor>
#include <QIcon>
#include <QMenu>

namespace varnel_desktop::view {

void fill_row_menu(QMenu& menu, const std::string& thread_id, bool archived, const QColor& icon_colour,
                   const RowChosen& chosen) {
    constexpr int icon_px = 16;
    for (const auto& item : row_menu_items(archived)) {
        if (item.separator_before) {
            menu.addSeparator();
        }
        const QIcon icon(chrome::tinted_icon(item.icon, icon_colour, icon_px, menu.devicePixelRatioF()));
        QAction* action = menu.addAction(icon, QString::fromStdString(item.label));
        action->setObjectName(QString::fromStdString("row-menu-" + item.icon));
        // The callback and the id are captured by value because the action fires after this
        // function has returned; the menu as context ends the connection with it.
        QObject::connect(action, &QAction::triggered, &menu,
                         [chosen, thread_id, what = item.action] { chosen(thread_id, what); });
    }
}

} // namespace varnel_desktop::view
