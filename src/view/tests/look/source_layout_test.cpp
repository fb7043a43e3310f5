/*
 * Checks how a column shares its height between the list of turns and the composer below it. The
 * composer's pane takes the height the composer asks for, up to 55 % of the column, and the turns
 * get the rest. Geometry is settled by events, so each test shows the column and processes events
 * before it measures.
 */
#include "view/thread/source_layout.hpp"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

namespace varnel_desktop::view::thread {
namespace {

// A composer that asks for a fixed height.
QWidget* composer_of(int height) {
    auto* composer = new QLabel("composer");
    composer->setFixedHeight(height);
    return composer;
}

TEST(SourceLayout, TheComposersPaneNeverTakesMoreThan55PercentOfTheColumn) {
    struct Case {
        int height;
        int composer;
        int pane;
    };
    // The limit follows the column: 55 % of 800 is 440 and of 400 is 220. In the last case the
    // composer asks for 551, a single pixel over the 550 allowed.
    const Case cases[] = {
        {800, 120, 120}, // a small composer keeps its height
        {800, 600, 440}, // a tall one is held at 55 %
        {400, 300, 220},
        {1000, 551, 550},
    };
    for (const auto& c : cases) {
        auto* turns = new QWidget;
        SourceLayout column(turns, composer_of(c.composer));
        column.resize(640, c.height);
        column.show();
        QApplication::processEvents();
        EXPECT_EQ(column.composer_pane()->objectName(), "source-composer-pane");
        EXPECT_EQ(column.composer_pane()->height(), c.pane) << c.height << " " << c.composer;
        // The two parts fill the column exactly, with no gap or handle between them.
        EXPECT_EQ(turns->height() + column.composer_pane()->height(), c.height) << c.height;
        EXPECT_EQ(column.composer_pane()->y(), turns->height()); // the composer sits under the turns
        EXPECT_EQ(column.composer_pane()->width(), 640);
    }
}

TEST(SourceLayout, FollowsTheComposerWhenItAsksForAnotherHeight) {
    auto* turns = new QWidget;
    auto* composer = new QLabel("composer");
    composer->setFixedHeight(80);
    SourceLayout column(turns, composer);
    column.resize(640, 800);
    column.show();
    QApplication::processEvents();
    EXPECT_EQ(column.composer_pane()->height(), 80);
    composer->setFixedHeight(700); // the draft grew past the pane's share
    // The new height reaches the column through posted events, and handling one can post another,
    // hence two rounds before measuring.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(column.composer_pane()->height(), 440);
    EXPECT_EQ(turns->height(), 360);
}

TEST(SourceLayout, AnEmptyTurnListStillLeavesTheComposerAtTheBottom) {
    auto* turns = new QWidget;
    SourceLayout column(turns, composer_of(100));
    column.resize(500, 600);
    column.show();
    QApplication::processEvents();
    // QRect::bottom() is the top plus the height minus one, so the last row of a 600-pixel column
    // is 599.
    EXPECT_EQ(column.composer_pane()->geometry().bottom(), 599);
    EXPECT_EQ(turns->height(), 500);
}

} // namespace
} // namespace varnel_desktop::view::thread
