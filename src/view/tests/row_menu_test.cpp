/*
 * Fills a menu for one thread row, first as unarchived and then as archived, and triggers its
 * items in order, so that the callback's record shows which thread id and action they hand on.
 */
#include "view/row_menu.hpp"

#include <QAction>
#include <QColor>
#include <QMenu>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace varnel_desktop::view {
namespace {

using Chosen = std::vector<std::pair<std::string, RowAction>>;

std::vector<QAction*> items_of(const QMenu& menu) {
    std::vector<QAction*> items;
    for (QAction* a : menu.actions()) {
        items.push_back(a);
    }
    return items;
}

TEST(RowMenuWidget, EachItemHandsTheRowsThreadAndActionOnAndIsDrawnWithItsIcon) {
    for (const bool archived : {false, true}) {
        QMenu menu;
        Chosen chosen;
        fill_row_menu(menu, "t-7", archived, QColor(Qt::black),
                      [&](const std::string& id, RowAction a) { chosen.emplace_back(id, a); });
        const auto items = items_of(menu);
        ASSERT_EQ(items.size(), 4u);
        EXPECT_TRUE(items[2]->isSeparator());
        EXPECT_EQ(items[1]->text(), archived ? "Restore" : "Archive");
        // The separator is passed over: it has no icon to check and no action to hand on, so four
        // menu entries give three recorded pairs.
        for (QAction* item : items) {
            if (!item->isSeparator()) {
                EXPECT_FALSE(item->icon().isNull()) << item->text().toStdString();
                item->trigger();
            }
        }
        // The comparison covers order as well as content, so an item that fired twice or stood in
        // another place would fail here.
        const Chosen want{{"t-7", RowAction::Rename},
                          {"t-7", archived ? RowAction::Unarchive : RowAction::Archive},
                          {"t-7", RowAction::Delete}};
        EXPECT_EQ(chosen, want) << "archived " << archived;
    }
}

} // namespace
} // namespace varnel_desktop::view
