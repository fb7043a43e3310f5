/*
 * Compares the whole list of row menu items, order and flags included, for an active and an
 * archived row. The two lists differ in their second item, so the archived one is made from the
 * active one.
 */
#include "view/model/row_menu.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view {
namespace {

TEST(RowMenu, TheSecondItemFollowsTheArchivedFlagAndDeleteComesAfterTheSeparator) {
    const std::vector<RowMenuItem> active{{"Rename\u2026", "pencil", RowAction::Rename},
                                          {"Archive", "archive", RowAction::Archive},
                                          {"Delete\u2026", "trash", RowAction::Delete, true}};
    EXPECT_EQ(row_menu_items(false), active);
    auto archived = active;
    archived[1] = {"Restore", "archive-restore", RowAction::Unarchive};
    EXPECT_EQ(row_menu_items(true), archived);
}

} // namespace
} // namespace varnel_desktop::view
