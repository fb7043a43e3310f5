/*
 * Lists a row's menu items: only the middle one depends on `archived`, and Delete alone is set
 * apart by a separator.
 */
#include "view/model/row_menu.hpp"

namespace varnel_desktop::view {

std::vector<RowMenuItem> row_menu_items(bool archived) {
    return {
        {"Rename\u2026", "pencil", RowAction::Rename},
        archived ? RowMenuItem{"Restore", "archive-restore", RowAction::Unarchive}
                 : RowMenuItem{"Archive", "archive", RowAction::Archive},
        {"Delete\u2026", "trash", RowAction::Delete, true},
    };
}

} // namespace varnel_desktop::view
