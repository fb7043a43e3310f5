/*
 * Checks which mouse gestures on a header strip move or zoom its window. The strip gets a mover
 * that only counts its calls; each test sends presses, moves and double clicks to a widget in the
 * strip, or to the strip itself, and reads the counts. The fixture marks its widgets, turns the
 * strip into a title bar and shows it before a test begins. Counts add up within a test.
 */
#include "view/pieces/title_bar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace varnel_desktop::view::pieces {
namespace {

struct CountingMover final : WindowMover {
    int moves = 0;
    int zooms = 0;
    void start_move() override { ++moves; }
    void zoom() override { ++zooms; }
};

// A header strip as the window builds one: plain text, a control marked no-drag, a push button and the
// thread's title.
class TitleBar : public ::testing::Test {
protected:
    TitleBar() {
        auto* layout = new QHBoxLayout(&strip_);
        for (QWidget* w : {static_cast<QWidget*>(&text_), static_cast<QWidget*>(&control_),
                           static_cast<QWidget*>(&button_), static_cast<QWidget*>(&title_)}) {
            w->setMinimumSize(60, 24);
            layout->addWidget(w);
        }
        no_drag(control_);
        no_drag(button_);
        title_text(title_);
        make_title_bar(strip_, mover_);
        strip_.resize(400, 40);
        strip_.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&strip_));
    }

    // One press followed by two moves, 5 and then 10 pixels from the start: the window's move has
    // to start once for the whole drag, not at each step.
    void drag_on(QWidget& w) {
        const QPoint at = w.rect().center();
        QTest::mousePress(&w, Qt::LeftButton, {}, at);
        QTest::mouseMove(&w, at + QPoint(5, 0));
        QTest::mouseMove(&w, at + QPoint(10, 0));
        QTest::mouseRelease(&w, Qt::LeftButton, {}, at + QPoint(10, 0));
    }

    const std::shared_ptr<CountingMover> mover_ = std::make_shared<CountingMover>();
    QWidget strip_;
    QLabel text_{QStringLiteral("Thread")};
    QLabel control_{QStringLiteral("control")};
    QPushButton button_{QStringLiteral("Archive")};
    QLabel title_{QStringLiteral("Title")};
};

TEST_F(TitleBar, ADragOnTheStripOrTheTitleMovesTheWindowOnce) {
    drag_on(text_);
    EXPECT_EQ(mover_->moves, 1);
    drag_on(title_);
    EXPECT_EQ(mover_->moves, 2);
    drag_on(strip_);
    EXPECT_EQ(mover_->moves, 3);
    EXPECT_EQ(mover_->zooms, 0);
}

TEST_F(TitleBar, APressWithoutAMoveArmsNothing) {
    QTest::mouseClick(&text_, Qt::LeftButton);
    // 8 pixels away with no button held: the click before it must have left no drag waiting to
    // start.
    QTest::mouseMove(&text_, text_.rect().center() + QPoint(8, 0));
    EXPECT_EQ(mover_->moves, 0);
}

TEST_F(TitleBar, ControlsInTheStripNeverMoveOrZoomTheWindow) {
    for (QWidget* control : {static_cast<QWidget*>(&control_), static_cast<QWidget*>(&button_)}) {
        drag_on(*control);
        QTest::mouseDClick(control, Qt::LeftButton);
    }
    EXPECT_EQ(mover_->moves, 0);
    EXPECT_EQ(mover_->zooms, 0);
}

TEST_F(TitleBar, ADoublePressZoomsExceptOnTheTitle) {
    QTest::mouseDClick(&text_, Qt::LeftButton);
    EXPECT_EQ(mover_->zooms, 1);
    // The count is still the 1 from the plain text; the title adds nothing to it.
    QTest::mouseDClick(&title_, Qt::LeftButton);
    EXPECT_EQ(mover_->zooms, 1);
    EXPECT_EQ(mover_->moves, 0);
}

} // namespace
} // namespace varnel_desktop::view::pieces
