/*
 * Checks the sidebar's thread list at three levels: the item model that holds the rows, the
 * geometry that places the parts of one row, and the whole widget with its keys, clicks, menu and
 * animations. Rows built by small helpers go in through set_rows, and the tests then read back
 * roles, signals, pixels or progress values. The animation tests pass the list a clock that moves
 * by hand, so that a fade can be asked for at an exact moment. The tests of keys, clicks, menus
 * and focus need a window that is really exposed.
 */
#include "look_fixture.hpp"
#include "view/sidebar/thread_list.hpp"

#include <QAbstractItemModelTester>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace varnel_desktop::view::sidebar {
namespace {

using namespace std::chrono_literals;

// The leave key is built from the id, so "t1" gives "leave-t1" and two rows with different ids do
// not share one animation. The id has to be moved in first, because the key is read from r.id and
// not from the parameter.
model::sidebar::Row row(std::string id, std::string title = "A thread") {
    model::sidebar::Row r;
    r.id = std::move(id);
    r.title = std::move(title);
    r.time = "3:07 PM";
    r.count = "\u00B7 2 messages";
    r.leave_key = "leave-" + r.id;
    return r;
}

// Time that stands still until a test changes now. The function it hands out captures this, so the
// HandClock must outlive the list that uses it and must not be moved meanwhile; the tests declare
// it before the list for that reason.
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
    // The checker listens to the model's signals and queries it again after each change. In Fatal
    // mode an inconsistency ends the program at once instead of only logging a warning.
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
    // Created after the first set_rows, so the insertion of the two rows is not part of what it
    // records.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.set_rows({row("t1", "Renamed"), row("t2")}); // the same threads: the renamed row changes in place
    ASSERT_EQ(changed.count(), 1);
    // The arguments of dataChanged are the top left and bottom right index. Both lie on row 0, so
    // the view has no reason to repaint "t2", which is the same as before.
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 0);
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), 0);
    model.set_rows({row("t1", "Renamed"), row("t2")});
    EXPECT_EQ(changed.count(), 1) << "nothing changed, nothing said";
}

std::vector<std::string> ids_of(const ThreadListModel& model) {
    std::vector<std::string> ids;
    for (const auto& shown : model.rows()) {
        ids.push_back(shown.id);
    }
    return ids;
}

// The rows differ in nothing but their id and leave key, so a test that compares two lists sees
// only changes in which threads there are and in what order.
std::vector<model::sidebar::Row> rows_of(const std::vector<std::string>& ids) {
    std::vector<model::sidebar::Row> rows;
    for (const auto& id : ids) {
        rows.push_back(row(id));
    }
    return rows;
}

// A change of the set of threads is told as removals, moves and insertions, never as a reset, so that the
// view keeps its current row and redraws only what changed.
TEST(ThreadListModel, FollowsAChangeOfTheSetWithRemovalsMovesAndInsertionsNeverAReset) {
    using Ids = std::vector<std::string>;
    // The expected numbers count signals, not rows: "neighbours archived together" loses two rows
    // but announces them as one range, while "two threads archived apart" needs two signals for
    // its two rows.
    struct Case {
        const char* what;
        Ids before;
        Ids after;
        int removed; // rowsRemoved signals
        int moved;
        int inserted;
    };
    // The combined case can be followed by hand: a b c loses b, gains x at the front, has c moved
    // before a, and gains y between them, which gives x c y a with one removal, one move and two
    // insertions. Reversing a b c takes two moves: c to the front, then b before a.
    const Case cases[] = {
        {"the first rows", {}, {"a", "b", "c"}, 0, 0, 1},
        {"a reply moves a thread to the top", {"a", "b", "c", "d"}, {"c", "a", "b", "d"}, 0, 1, 0},
        {"a new thread at the top", {"a", "b"}, {"n", "a", "b"}, 0, 0, 1},
        {"two threads archived apart", {"a", "b", "c", "d", "e"}, {"a", "c", "e"}, 2, 0, 0},
        {"neighbours archived together", {"a", "b", "c", "d"}, {"a", "d"}, 1, 0, 0},
        {"all of them at once", {"a", "b", "c"}, {"x", "c", "y", "a"}, 1, 1, 2},
        {"emptied", {"a", "b"}, {}, 1, 0, 0},
        {"reversed", {"a", "b", "c"}, {"c", "b", "a"}, 0, 2, 0},
    };
    for (const auto& c : cases) {
        ThreadListModel model;
        // The starting rows go in before the checker and the spies exist, so that only the step
        // from before to after is counted.
        model.set_rows(rows_of(c.before));
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        model.set_rows(rows_of(c.after));
        EXPECT_EQ(ids_of(model), c.after) << c.what;
        EXPECT_EQ(reset.count(), 0) << c.what;
        EXPECT_EQ(removed.count(), c.removed) << c.what;
        EXPECT_EQ(moved.count(), c.moved) << c.what;
        EXPECT_EQ(inserted.count(), c.inserted) << c.what;
    }
}

TEST(ThreadListModel, AnIndexKeptOnARowFollowsItWhereverItMoves) {
    ThreadListModel model;
    model.set_rows(rows_of({"a", "b", "c", "d"}));
    // A persistent index is kept up to date by the model's own move, insert and remove
    // announcements. A reset, or a change made without announcing it, would leave it invalid or on
    // the wrong thread.
    const QPersistentModelIndex current = model.index(2); // "c", the current row
    // Here "c" goes from row 2 to row 1: "b" disappears from above it, "n" arrives above it, and
    // it passes "a".
    model.set_rows(rows_of({"n", "c", "a", "d"}));        // a new one, "c" up, "b" gone
    ASSERT_TRUE(current.isValid());
    EXPECT_EQ(current.row(), 1);
    EXPECT_EQ(current.data(ThreadListModel::ElementIdRole).toString(), "c");
    model.set_rows(rows_of({"a", "d"}));
    EXPECT_FALSE(current.isValid()) << "its thread is gone";
}

// Marks the row whose id equals open and clears the flag on the others. An id that is not in the
// list leaves every row closed.
std::vector<model::sidebar::Row> rows_opening(const std::vector<std::string>& ids, const std::string& open) {
    auto rows = rows_of(ids);
    for (auto& shown : rows) {
        shown.open = shown.id == open;
    }
    return rows;
}

TEST(ThreadList, TheKeysMoveTheCurrentRowAndOpenItsThread) {
    ThreadList list;
    list.resize(280, 400);
    list.set_rows(rows_opening({"t1", "t2", "t3", "t4"}, "t2"), testing::light_palette(), light(), {});
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.setFocus();
    EXPECT_EQ(list.currentIndex().row(), 1) << "the open thread is the current row";
    QSignalSpy opened(&list, &ThreadList::row_clicked);

    struct Step {
        Qt::Key key;
        int current;
        const char* opens; // none: nothing opened
    };
    // The steps build on each other, starting from row 1. Moving and opening are separate: Down
    // only goes to row 2, and Return then opens "t3" without moving. Up on row 0 stays there and
    // does not wrap round to the end.
    const Step steps[] = {
        {Qt::Key_Down, 2, nullptr}, {Qt::Key_Return, 2, "t3"},  {Qt::Key_End, 3, nullptr},
        {Qt::Key_Space, 3, "t4"},   {Qt::Key_Home, 0, nullptr}, {Qt::Key_Up, 0, nullptr},
        {Qt::Key_Enter, 0, "t1"},
    };
    for (const auto& step : steps) {
        // Emptied before each key, so that a count of one belongs to this step and not to an
        // earlier one.
        opened.clear();
        QTest::keyClick(&list, step.key);
        EXPECT_EQ(list.currentIndex().row(), step.current) << step.key;
        if (step.opens != nullptr) {
            ASSERT_EQ(opened.count(), 1) << step.key;
            EXPECT_EQ(opened.at(0).at(0).toString(), step.opens) << step.key;
        } else {
            EXPECT_EQ(opened.count(), 0) << step.key;
        }
    }

    // A refresh with the same open thread leaves the current row where the keys put it; opening another
    // thread brings it there.
    QTest::keyClick(&list, Qt::Key_Down);
    list.set_rows(rows_opening({"t1", "t2", "t3", "t4"}, "t2"), testing::light_palette(), light(), {});
    EXPECT_EQ(list.currentIndex().row(), 1);
    // "t2", which was current, now sits at row 2. Row 0 can therefore only come from following the
    // newly opened "t4", not from keeping the old index.
    list.set_rows(rows_opening({"t4", "t1", "t2", "t3"}, "t4"), testing::light_palette(), light(), {});
    EXPECT_EQ(list.currentIndex().row(), 0);
}

TEST(ThreadList, TheCurrentRowIsDrawnWithARingWhileTheListHasTheFocus) {
    QWidget window;
    auto* list = new ThreadList(model::sidebar::Animations::Clock::now, &window);
    // A second widget that can take the focus, so that the list can lose it while its window stays
    // open.
    auto* elsewhere = new QLineEdit(&window);
    list->setGeometry(0, 0, 280, 300);
    elsewhere->setGeometry(0, 310, 280, 30);
    list->set_rows(rows_opening({"t1", "t2"}, "t2"), testing::light_palette(), light(), {});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // visualRect answers in the viewport's coordinates, which is why the picture is taken from the
    // viewport and not from the list.
    const QRect first = list->visualRect(list->model()->index(0, 0));
    const auto drawn = [&] { return list->viewport()->grab(first).toImage(); };

    elsewhere->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return elsewhere->hasFocus(); }));
    // The reference picture: the first row is neither open nor current here, since the current row
    // starts on the open "t2".
    const QImage unfocused = drawn();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Up); // the current row is now the first, which is not open
    ASSERT_EQ(list->currentIndex().row(), 0);
    EXPECT_NE(drawn(), unfocused) << "a ring around the current row";
    elsewhere->setFocus();
    // The first row is still the current one at this point, so getting the reference picture back
    // shows that the ring depends on the focus and not on the current row alone. The repaint may
    // come later, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawn() == unfocused; })) << "and none once the focus left";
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
    // The narrow widths are the hard ones: at 90 pixels a row with a dot, a watch mark and a
    // status of up to 80 pixels has hardly any room left for its text.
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
        // These parts may shrink to nothing when the row is narrow. An empty rectangle is accepted
        // because it draws nothing, and QRect does not count a null one as contained.
        for (const QRect& part : {at.bar, at.title, at.meta}) {
            EXPECT_TRUE(rect.contains(part, false) || part.isEmpty()) << what;
        }
        // A part is empty exactly when the row does not have it, so a drawing routine can go by
        // the rectangle alone.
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
            // The 80 passed to row_geometry is the upper limit for the status width.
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
    // The fade runs evenly over 300 ms, so 150 ms is exactly 0.5 and another 150 ms gives 1.
    clock.now += 150ms;
    EXPECT_DOUBLE_EQ(list.delegate().tint_progress(shown), 0.5);
    clock.now += 150ms;
    EXPECT_DOUBLE_EQ(list.delegate().tint_progress(shown), 1);
    // The tick comes before asking whether anything is running, so that a fade which has reached
    // its end can be retired.
    list.tick();
    EXPECT_FALSE(list.animations().running());
    // Leaving another thread gives a new key: the fade plays again.
    left.left_key = "left-2";
    list.set_rows({left, row("t2")}, testing::light_palette(), light(), {});
    // The row is fetched again from the model, since the reference taken earlier belongs to the
    // rows before the second set_rows.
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
    // Half way, the height is limited to 70 and half of the spacing is gone. A natural height of
    // 56 gives 58, so a low row keeps its full height at first, while one of 90 would give 72.
    EXPECT_EQ(list.delegate().height_now(shown), static_cast<int>(std::lround(std::min(natural, 70) + 2.0)));
    clock.now += 140ms;
    // The spacing has to vanish with the row; otherwise a gap would remain where it was.
    EXPECT_EQ(list.delegate().height_now(shown), 0);
    EXPECT_EQ(list.delegate().height_now(list.model_rows().rows()[1]), natural + row_spacing);

    QSignalSpy menus(&list, &ThreadList::menu_requested);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // Moving the clock by hand tells the view nothing, so the layout is redone to pick up the new
    // row heights before a position is read from it.
    list.doItemsLayout();
    const QRect second = list.visualRect(list.model_rows().index(1));
    QContextMenuEvent on_second(QContextMenuEvent::Mouse, second.center(), list.mapToGlobal(second.center()));
    QCoreApplication::sendEvent(list.viewport(), &on_second);
    ASSERT_EQ(menus.count(), 1);
    EXPECT_EQ(menus.at(0).at(0).toString(), "t2");
    clock.now -= 280ms; // back to the start: the leaving row has its full height again
    list.doItemsLayout();
    const QRect first = list.visualRect(list.model_rows().index(0));
    // Without this check the missing menu could simply mean that the click landed on a row with no
    // height.
    ASSERT_GT(first.height(), 0);
    QContextMenuEvent on_first(QContextMenuEvent::Mouse, first.center(), list.mapToGlobal(first.center()));
    QCoreApplication::sendEvent(list.viewport(), &on_first);
    // Still the one menu from the second row: a row on its way out asks for none, even at full
    // height.
    EXPECT_EQ(menus.count(), 1);
}

TEST(ThreadList, WithAnimationsOffEveryRowIsAtRestAtOnce) {
    HandClock clock;
    ThreadList list(clock.function());
    // Switched off before the rows arrive. The clock does not move in this test, so the end values
    // below come from the setting and not from elapsed time.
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
    // Taking a picture also makes the list paint its rows, so the drawing code is run here as
    // well.
    EXPECT_FALSE(list.grab().isNull());
}

} // namespace
} // namespace varnel_desktop::view::sidebar
