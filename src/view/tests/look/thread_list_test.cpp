#include "look_fixture.hpp"
#include "view/sidebar/thread_list.hpp"

#include <QAbstractItemModelTester>
#include <QContextMenuEvent>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace varnel_desktop::view::sidebar {
namespace {

using namespace std::chrono_literals;

model::sidebar::Row row(std::string id, std::string title = "A thread") {
    model::sidebar::Row r;
    r.id = std::move(id);
    r.title = std::move(title);
    r.time = "3:07 PM";
    r.count = "\u00B7 2 messages";
    r.leave_key = "leave-" + r.id;
    return r;
}

struct HandClock {
    model::sidebar::Animations::Clock::time_point now{};
    std::function<model::sidebar::Animations::Clock::time_point()> function() {
        return [this] { return now; };
    }
};

const look::Theme& light() {
    return look::default_theme(prefs::Mode::light);
}

TEST(ThreadListModel, AnswersTheRowsRolesUnderTheModelChecker) {
    ThreadListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    auto first = row("t1", "Groceries");
    first.description = "Unread reply";
    model.set_rows({first, row("t2")});
    ASSERT_EQ(model.rowCount(), 2);
    const QModelIndex index = model.index(0);
    EXPECT_EQ(index.data(Qt::DisplayRole).toString(), "Groceries");
    EXPECT_EQ(index.data(Qt::AccessibleTextRole).toString(), "Groceries");
    EXPECT_EQ(index.data(Qt::AccessibleDescriptionRole).toString(), "Unread reply");
    EXPECT_EQ(index.data(ThreadListModel::ElementIdRole).toString(), "t1");
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.set_rows({row("t1", "Renamed"), row("t2")}); // the same threads: their rows change in place
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    model.set_rows({row("t2")});
    EXPECT_EQ(reset.count(), 1);
    model.set_rows({});
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(RowGeometry, ThePartsStayInsideTheRowAndApart) {
    const QFont font;
    const QFontMetrics title(font);
    const QFontMetrics meta(font);
    struct Case {
        bool unread;
        bool watch;
        bool status;
        int width;
    };
    const Case cases[] = {
        {false, false, false, 280}, {true, false, false, 280}, {true, true, true, 280},
        {false, true, true, 180},   {true, true, true, 90},    {true, true, true, 400},
    };
    for (const auto& c : cases) {
        auto data = row("t1");
        data.unread = c.unread;
        data.on_watch = c.watch;
        if (c.status) {
            data.status = model::sidebar::RowStatus{model::sidebar::RowStatus::Kind::Waiting};
        }
        const QRect rect(0, 0, c.width, 56);
        const RowGeometry at = row_geometry(rect, data, title, meta, 80);
        const std::string what = std::to_string(c.width);
        for (const QRect& part : {at.bar, at.title, at.meta}) {
            EXPECT_TRUE(rect.contains(part, false) || part.isEmpty()) << what;
        }
        EXPECT_EQ(at.dot.isEmpty(), !c.unread) << what;
        EXPECT_EQ(at.watch.isEmpty(), !c.watch) << what;
        EXPECT_EQ(at.status.isEmpty(), !c.status) << what;
        EXPECT_FALSE(at.title.intersects(at.meta)) << what;
        if (c.unread) {
            EXPECT_TRUE(rect.contains(at.dot)) << what;
            EXPECT_FALSE(at.dot.intersects(at.title)) << what;
        }
        if (c.watch) {
            EXPECT_FALSE(at.watch.intersects(at.meta)) << what;
        }
        if (c.status) {
            EXPECT_TRUE(rect.contains(at.status)) << what;
            EXPECT_FALSE(at.status.intersects(at.meta)) << what;
            EXPECT_LE(at.status.width(), 80) << what;
        }
    }
}

TEST(ThreadList, TheJustLeftTintFadesInThreeHundredMilliseconds) {
    HandClock clock;
    ThreadList list(clock.function());
    auto left = row("t1");
    left.left = true;
    left.left_key = "left-1";
    list.set_rows({left, row("t2")}, testing::light_palette(), light(), {});
    const model::sidebar::Row& shown = list.model_rows().rows()[0];
    EXPECT_DOUBLE_EQ(list.delegate().tint_progress(shown), 0);
    clock.now += 150ms;
    EXPECT_DOUBLE_EQ(list.delegate().tint_progress(shown), 0.5);
    clock.now += 150ms;
    EXPECT_DOUBLE_EQ(list.delegate().tint_progress(shown), 1);
    list.tick();
    EXPECT_FALSE(list.animations().running());
    // Leaving another thread gives a new key: the fade plays again.
    left.left_key = "left-2";
    list.set_rows({left, row("t2")}, testing::light_palette(), light(), {});
    EXPECT_DOUBLE_EQ(list.delegate().tint_progress(list.model_rows().rows()[0]), 0);
    EXPECT_TRUE(list.animations().running());
}

TEST(ThreadList, ALeavingRowShrinksAndFadesOutAndHasNoMenu) {
    HandClock clock;
    ThreadList list(clock.function());
    list.resize(280, 400);
    auto leaving = row("t1");
    leaving.leaving = true;
    list.set_rows({leaving, row("t2")}, testing::light_palette(), light(), {});
    const int natural = list.delegate().natural_height();
    const model::sidebar::Row& shown = list.model_rows().rows()[0];
    EXPECT_EQ(list.delegate().height_now(shown), natural + row_spacing);
    EXPECT_DOUBLE_EQ(list.delegate().leave_progress(shown), 0);
    clock.now += 140ms; // half way: eased to 0.5
    EXPECT_DOUBLE_EQ(list.delegate().leave_progress(shown), 0.5);
    EXPECT_EQ(list.delegate().height_now(shown), static_cast<int>(std::lround(std::min(natural, 70) + 2.0)));
    clock.now += 140ms;
    EXPECT_EQ(list.delegate().height_now(shown), 0);
    EXPECT_EQ(list.delegate().height_now(list.model_rows().rows()[1]), natural + row_spacing);

    QSignalSpy menus(&list, &ThreadList::menu_requested);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.doItemsLayout();
    const QRect second = list.visualRect(list.model_rows().index(1));
    QContextMenuEvent on_second(QContextMenuEvent::Mouse, second.center(), list.mapToGlobal(second.center()));
    QCoreApplication::sendEvent(list.viewport(), &on_second);
    ASSERT_EQ(menus.count(), 1);
    EXPECT_EQ(menus.at(0).at(0).toString(), "t2");
    clock.now -= 280ms; // back to the start: the leaving row has its full height again
    list.doItemsLayout();
    const QRect first = list.visualRect(list.model_rows().index(0));
    ASSERT_GT(first.height(), 0);
    QContextMenuEvent on_first(QContextMenuEvent::Mouse, first.center(), list.mapToGlobal(first.center()));
    QCoreApplication::sendEvent(list.viewport(), &on_first);
    EXPECT_EQ(menus.count(), 1);
}

TEST(ThreadList, WithAnimationsOffEveryRowIsAtRestAtOnce) {
    HandClock clock;
    ThreadList list(clock.function());
    list.animations().set_enabled(false);
    auto left = row("t1");
    left.left = true;
    left.left_key = "left-1";
    auto leaving = row("t2");
    leaving.leaving = true;
    list.set_rows({left, leaving}, testing::light_palette(), light(), {});
    EXPECT_DOUBLE_EQ(list.delegate().tint_progress(list.model_rows().rows()[0]), 1);
    EXPECT_EQ(list.delegate().height_now(list.model_rows().rows()[1]), 0);
    EXPECT_FALSE(list.animations().running());
}

TEST(ThreadList, AClickOnARowNamesItsThread) {
    ThreadList list;
    list.resize(280, 400);
    list.set_rows({row("t1"), row("t2")}, testing::light_palette(), light(), {});
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QSignalSpy clicked(&list, &ThreadList::row_clicked);
    const QRect second = list.visualRect(list.model_rows().index(1));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, second.center());
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toString(), "t2");
    EXPECT_FALSE(list.grab().isNull());
}

} // namespace
} // namespace varnel_desktop::view::sidebar
