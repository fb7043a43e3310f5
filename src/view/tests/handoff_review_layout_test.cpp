// The thread and its review drawer laid out together: the thread alone without a drawer, the drawer below a
// narrow area and beside a wide one, the stored width held to the split's range, a width stored once per
// drag of the divider and never by the step controls.

#include "view/handoff/review_layout.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QSplitter>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <vector>

namespace varnel_desktop::view::handoff {
namespace {

class Area : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = new QWidget;
        area_.emplace(source_, WidthStore{.read = [this] { return stored_; },
                                          .write = [this](float width) { written_.push_back(width); }});
        drawer_ = new QWidget(&*area_);
        area_->show();
    }

    // Laid out anew even at the size it has.
    void lay_out(int width, int height = 600) {
        area_->resize(width + 1, height);
        area_->resize(width, height);
        QApplication::processEvents();
    }

    QWidget* named(const char* name) const { return area_->findChild<QWidget*>(QString::fromLatin1(name)); }
    QSplitter& split() const { return *area_->findChild<QSplitter*>(QStringLiteral("handoff-split")); }
    int drawer_pane() const { return split().sizes().value(1, -1); }

    // A press on the divider, a move by `dx` with the button held, and the release, as the mouse gives them.
    void drag_divider(int dx) {
        QWidget* handle = split().handle(1);
        // On the screen: the handle moves under the mouse as it is dragged.
        const QPoint from = handle->mapToGlobal(handle->rect().center());
        const auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons held) {
            QMouseEvent event(type, handle->mapFromGlobal(global), global, Qt::LeftButton, held,
                              Qt::NoModifier);
            QApplication::sendEvent(handle, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, from + QPoint(dx / 2, 0), Qt::LeftButton);
        send(QEvent::MouseMove, from + QPoint(dx, 0), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, from + QPoint(dx, 0), Qt::NoButton);
        QApplication::processEvents();
    }

    QWidget* source_;
    QWidget* drawer_;
    std::optional<ReviewLayout> area_;
    std::optional<float> stored_ = 420.0F;
    std::vector<float> written_;
};

TEST_F(Area, WithoutADrawerTheThreadFillsTheAreaWhateverItsWidth) {
    for (const int width : {500, 1400}) {
        lay_out(width);
        EXPECT_EQ(named("handoff-source")->geometry(), area_->rect()) << width;
        EXPECT_FALSE(named("handoff-drawer")->isVisible()) << width;
        EXPECT_FALSE(split().isVisible()) << width;
    }
}

TEST_F(Area, ANarrowAreaStacksTheDrawerUnderTheThreadKeepingItFortyPercent) {
    area_->show_drawer(drawer_, Qt::gray);
    lay_out(719, 500);
    EXPECT_FALSE(split().isVisible());
    EXPECT_EQ(named("handoff-source")->geometry(), QRect(0, 0, 719, 200));
    EXPECT_EQ(named("handoff-drawer")->geometry(), QRect(0, 200, 719, 300));
    EXPECT_TRUE(drawer_->isVisible());
    EXPECT_TRUE(source_->isVisible());
}

TEST_F(Area, AWideAreaSplitsWithTheStoredWidthHeldToTheSplitsRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int width;
        std::optional<float> stored;
        int drawer;
    } const cases[] = {
        {720, 420.0F, 400}, // the thread keeps its smallest pane
        {740, 700.0F, 420},        {1200, 900.0F, 720},
        {1200, 300.0F, 320},       {1200, nan, 420}, // a damaged preference counts as the default
        {1200, std::nullopt, 420},
    };
    area_->show_drawer(drawer_, Qt::gray);
    for (const Case& c : cases) {
        stored_ = c.stored;
        lay_out(c.width);
        ASSERT_TRUE(split().isVisible()) << c.width;
        EXPECT_EQ(drawer_pane(), c.drawer) << c.width << " stored " << c.stored.value_or(-1);
        EXPECT_EQ(named("handoff-source")->width() + split().handleWidth() + named("handoff-drawer")->width(),
                  c.width);
    }
    EXPECT_TRUE(written_.empty()) << "laying out stores nothing";

    // Narrowing past the threshold moves the drawer under the thread, and back.
    lay_out(600);
    EXPECT_FALSE(split().isVisible());
    EXPECT_EQ(named("handoff-drawer")->width(), 600);
    lay_out(1000);
    EXPECT_TRUE(split().isVisible());
}

TEST_F(Area, OnlyTheEndOfADragStoresTheWidthAndTheStepsDoNot) {
    area_->show_drawer(drawer_, Qt::gray);
    lay_out(1200);
    ASSERT_EQ(drawer_pane(), 420);

    drag_divider(-100);
    ASSERT_EQ(written_.size(), 1U) << "one drag, one save";
    EXPECT_EQ(written_.back(), static_cast<float>(drawer_pane()));
    EXPECT_NEAR(drawer_pane(), 520, 3) << "the divider follows the mouse, less the handle's grip";
    stored_ = written_.back();

    const int dragged = drawer_pane();
    area_->step(40.0F);
    EXPECT_EQ(drawer_pane(), dragged + 40);
    area_->step(-40.0F);
    area_->step(-40.0F);
    EXPECT_EQ(drawer_pane(), dragged - 40);
    EXPECT_EQ(written_.size(), 1U) << "the step controls store nothing";

    // Showing the same drawer again (every redraw does) keeps the stepped width; a new layout gives the
    // stored one.
    area_->show_drawer(drawer_, Qt::gray);
    EXPECT_EQ(drawer_pane(), dragged - 40);
    lay_out(1201);
    EXPECT_EQ(drawer_pane(), dragged);
}

TEST_F(Area, StepsStopAtTheSplitsRangeAndDoNothingWhileStacked) {
    area_->show_drawer(drawer_, Qt::gray);
    lay_out(800); // the widest drawer is 480
    for (int i = 0; i < 5; ++i) {
        area_->step(40.0F);
    }
    EXPECT_EQ(drawer_pane(), 480);
    for (int i = 0; i < 10; ++i) {
        area_->step(-40.0F);
    }
    EXPECT_EQ(drawer_pane(), 320);

    lay_out(700);
    const QRect stacked = named("handoff-drawer")->geometry();
    area_->step(40.0F);
    EXPECT_EQ(named("handoff-drawer")->geometry(), stacked);
    EXPECT_TRUE(written_.empty());
}

TEST_F(Area, ClosingOrDeletingTheDrawerGivesTheThreadTheWholeArea) {
    area_->show_drawer(drawer_, Qt::gray);
    lay_out(1200);
    area_->show_drawer(nullptr, Qt::gray);
    EXPECT_FALSE(drawer_->isVisible());
    EXPECT_EQ(named("handoff-source")->geometry(), area_->rect());

    area_->show_drawer(drawer_, Qt::gray);
    delete drawer_;
    area_->show_drawer(nullptr, Qt::gray);
    lay_out(1300);
    EXPECT_EQ(named("handoff-source")->geometry(), area_->rect());
}

} // namespace
} // namespace varnel_desktop::view::handoff
