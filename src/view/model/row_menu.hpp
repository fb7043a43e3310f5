#pragma once
// The context menu of a thread row: the thread actions of the open thread's header, for any row. The menu
// does no work of its own: each item hands the row's thread and its action to the root view.

#include <string>
#include <vector>

namespace varnel_desktop::view {

enum class RowAction { Rename, Archive, Unarchive, Delete };

struct RowMenuItem {
    std::string label;
    std::string icon;
    RowAction action;
    bool separator_before = false;

    friend bool operator==(const RowMenuItem&, const RowMenuItem&) = default;
};

// Top to bottom, for a row built while the thread was `archived` or not.
std::vector<RowMenuItem> row_menu_items(bool archived);

} // namespace varnel_desktop::view
