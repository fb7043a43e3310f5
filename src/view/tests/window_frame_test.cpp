/*
 * Drives a real main window with synthetic mouse events to check that a frameless window can still
 * be resized, zoomed and closed. The fixture passes a callback that only records the edges it is
 * handed, so a resize shows up as an entry in a list and the window keeps its size. The second
 * test puts the window's own buttons inside it and waits for each click to take effect.
 */
#include "view/shell/window_frame.hpp"

#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <vector>

namespace varnel_desktop::view::shell {
namespace {

constexpr int wait_ms = 20000;

class WindowFrame : public ::testing::Test {
protected:
    WindowFrame() {
        window_.setCentralWidget(new QLabel(QStringLiteral("content")));
        make_frameless(window_, [this](Qt::Edges edges) { resizes_.push_back(edges); });
        window_.resize(400, 300);
        window_.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
    }

    // Looks in buttons_, which is null until a test assigns it, so the assignment must come first.
    QToolButton& button(const char* name) {
        auto* found = buttons_->findChild<QToolButton*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }

    QMainWindow window_;
    std::vector<Qt::Edges> resizes_;
    QWidget* buttons_ = nullptr;
};

TEST_F(WindowFrame, APressInTheEdgeBandResizesFromThoseEdgesAndNowhereElse) {
    EXPECT_TRUE(window_.windowFlags().testFlag(Qt::FramelessWindowHint));
    QTest::mousePress(&window_, Qt::LeftButton, {}, QPoint(1, 1));
    QTest::mouseRelease(&window_, Qt::LeftButton, {}, QPoint(1, 1));
    // The window is 400 wide, so x = 399 is its last column, and y = 150 is far from both corners:
    // the right edge alone.
    QTest::mousePress(&window_, Qt::LeftButton, {}, QPoint(399, 150));
    QTest::mouseRelease(&window_, Qt::LeftButton, {}, QPoint(399, 150));
    // Neither the click on the content nor the right button in the band may add an entry to the
    // list.
    QTest::mouseClick(window_.centralWidget(), Qt::LeftButton);
    QTest::mousePress(&window_, Qt::RightButton, {}, QPoint(1, 150));
    const std::vector<Qt::Edges> want{Qt::LeftEdge | Qt::TopEdge, Qt::RightEdge};
    EXPECT_EQ(resizes_, want);
}

TEST_F(WindowFrame, TheButtonsZoomRestoreAndCloseTheWindow) {
    buttons_ = window_buttons(window_);
    buttons_->setParent(window_.centralWidget());
    buttons_->show();
    button("window-zoom").click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_.isMaximized(); }, wait_ms));
    button("window-zoom").click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window_.isMaximized(); }, wait_ms));
    EXPECT_EQ(button("window-minimize").accessibleName(), "Minimize");
    button("window-close").click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window_.isVisible(); }, wait_ms));
}

} // namespace
} // namespace varnel_desktop::view::shell
