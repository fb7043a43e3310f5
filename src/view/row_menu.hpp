#pragma once
// Builds a thread row's context menu into the menu the list is about to open. The labels follow the row as
// it was built: `archived` is the thread's flag then.
//
// Usage:
//     QMenu menu;
//     fill_row_menu(menu, thread.id, thread.archived, text_colour,
//                   [view = QPointer(root)](const std::string& id, RowAction a) { if (view)
//                   view->row_action(id, a); });
//     menu.exec(global_position);

#include "view/model/row_menu.hpp"

#include <functional>
#include <string>

class QColor;
class QMenu;

namespace varnel_desktop::view {

using RowChosen = std::function<void(const std::string& thread_id, RowAction action)>;

void fill_row_menu(QMenu& menu, const std::string& thread_id, bool archived, const QColor& icon_colour,
                   const RowChosen& chosen);

} // namespace varnel_desktop::view
