// The root view against the real server: it connects, lists the week's threads newest first, follows the
// feed, keeps a valid selection as threads leave, and goes Offline and Live again across a restart.

#include "view/look/appearance.hpp"
#include "view/look/chrome.hpp"
#include "view/model/look/contrast.hpp"
#include "view/sidebar/sidebar_view.hpp"
#include "view/tests/live_root.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSplitter>
#include <QTextBrowser>

namespace varnel_desktop::view::testing {
namespace {

// Opens the root view on a real server, or on an address where none answers, and checks that its
// state and its widgets follow. Changes are made with say() and raw(), which go to the server past
// the view, or by clicks and calls on the view itself. The state is waited for with wait_state;
// the widgets are drawn from it later, so labels, rows and buttons usually get a wait of their
// own. What a test sets on the fixture, such as the theme, the address or the retry times, is set
// before open_view().
std::vector<std::string> listed_rows(shell::RootView& root) {
    std::vector<std::string> ids;
    for (const auto& row : root.findChild<sidebar::ThreadList*>("conversations")->model_rows().rows()) {
        ids.push_back(row.id);
    }
    return ids;
}

// The order the state holds; compared with the rows, it shows that the sidebar draws the same
// threads in the same order.
std::vector<std::string> thread_ids(const model::state::Varnel& state) {
    std::vector<std::string> ids;
    for (const auto& thread : state.threads) {
        ids.push_back(thread.id);
    }
    return ids;
}

// Needs an open view: the label is used without a check for null.
QString status_text(shell::RootView& root) {
    return root.findChild<QLabel*>("connection-status")->text();
}

// Accepts null, because a wait asks before the thread has arrived. The text alone isn't enough:
// the reply must also be marked done, so one still being written doesn't count.
bool replied(const api::Conversation* thread, const std::string& reply) {
    return thread != nullptr && std::ranges::any_of(thread->captures, [&](const api::Capture& c) {
               return c.reply == reply && c.reply_status == api::ReplyStatus::done;
           });
}

TEST_F(LiveRoot, ConnectsAndFollowsTheFeedWithTheListNewestFirst) {
    start_server();
    const std::string older = say("first thread");
    const std::string newer = say("second thread");
    shell::RootView& root = open_view();
    ASSERT_TRUE(wait_state(
        [&](const model::state::Varnel& s) { return replied(s.thread(newer), "echo: second thread"); }));
    EXPECT_EQ(root.state().status.state, model::state::Connection::State::Live);
    // The state is Live already at this point; the label follows with the next drawing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return status_text(root) == "Live"; }, server_wait_ms));
    EXPECT_EQ(thread_ids(root.state()), (std::vector<std::string>{newer, older}));
    EXPECT_EQ(root.state().selected, newer);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return listed_rows(root) == thread_ids(root.state()); }, server_wait_ms));

    // A reply in the older thread moves it to the top, and the open thread's turns show it.
    say("once more", older);
    // The reply changes the order but not the selection: older moves to the top while newer stays
    // open.
    ASSERT_TRUE(wait_state(
        [&](const model::state::Varnel& s) { return replied(s.thread(older), "echo: once more"); }));
    EXPECT_EQ(thread_ids(root.state()), (std::vector<std::string>{older, newer}));
    EXPECT_EQ(root.state().selected, newer);
    // Starting a rename opens the thread, which is all that is wanted here, so the rename is ended
    // at once.
    root.start_rename(older); // opens it
    root.finish_rename(false);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // A reply's widget is named after its capture. The id is taken from the thread's last
            // capture on each try, since the message just sent is the one that ends the list.
            auto* reply = root.findChild<QTextBrowser*>(
                QString::fromStdString("reply-" + shown(older)->captures.back().id));
            return reply != nullptr && reply->toPlainText() == "echo: once more";
        },
        server_wait_ms));

    // A title changed elsewhere arrives as a thread change.
    raw("PATCH", "/conversations/" + older, nlohmann::json{{"title", "From the phone"}}.dump());
    // The thread is known to be in the state by now, so it is used without a null check.
    ASSERT_TRUE(wait_state(
        [&](const model::state::Varnel& s) { return s.thread(older)->title == "From the phone"; }));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return root.findChild<QLabel*>("thread-title")->text() == "From the phone"; }, server_wait_ms));
}

// The threads are listed as c, b, a. Archiving c hands the selection to b, deleting b hands it to
// a, and deleting a leaves nothing selected.
TEST_F(LiveRoot, TheSelectionStaysValidWhenTheOpenThreadIsArchivedOrDeleted) {
    start_server();
    const std::string a = say("thread a");
    const std::string b = say("thread b");
    const std::string c = say("thread c");
    shell::RootView& root = open_view();
    ASSERT_TRUE(
        wait_state([&](const model::state::Varnel& s) { return s.threads.size() == 3 && s.selected == c; }));

    // Sent to the server directly, so the view learns of it only from the feed.
    raw("POST", "/conversations/" + c + "/archive");
    // Drawn leaving first, then gone from the active list.
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) { return s.leaving.contains(c); }));
    // The selection is settled only when the leaving row is gone too, so both are asked for in one
    // condition.
    ASSERT_TRUE(
        wait_state([&](const model::state::Varnel& s) { return s.leaving.empty() && s.selected == b; }));
    // An archived thread stays in the state and only loses its row; a deleted one, as below, is
    // gone from both.
    EXPECT_TRUE(shown(c)->archived);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return listed_rows(root) == std::vector<std::string>{b, a};
        },
        server_wait_ms));

    raw("DELETE", "/conversations/" + b);
    ASSERT_TRUE(
        wait_state([&](const model::state::Varnel& s) { return s.thread(b) == nullptr && s.selected == a; }));
    raw("DELETE", "/conversations/" + a);
    // The archived c is still held here, but it isn't chosen in place of the last active thread.
    ASSERT_TRUE(
        wait_state([&](const model::state::Varnel& s) { return s.thread(a) == nullptr && !s.selected; }));
    // The one counted is c; the deleted threads leave nothing behind in the archive.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return root.findChild<QAbstractButton*>("toggle-archived")->text() == "Archived (1)"; },
        server_wait_ms));
}

TEST_F(LiveRoot, GoesOfflineWhenTheServerStopsAndLiveAgainWhenItIsBack) {
    start_server();
    const std::string thread = say("still here");
    shell::RootView& root = open_view();
    // Live comes with the feed's connection; the thread is chosen once its first snapshot is in.
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) {
        return s.status.state == model::state::Connection::State::Live && s.selected == thread;
    }));
    stop_server();
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) {
        return s.status.state == model::state::Connection::State::Offline;
    }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return status_text(root).startsWith("Offline: "); }, server_wait_ms));
    EXPECT_EQ(root.state().selected, thread); // the list stays as it was
    // Comes back with the same threads, so the message below can go to the one that was made
    // before the stop.
    start_server();
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) {
        return s.status.state == model::state::Connection::State::Live;
    }));
    say("back again", thread);
    EXPECT_TRUE(wait_state(
        [&](const model::state::Varnel& s) { return replied(s.thread(thread), "echo: back again"); }));
}

// Null when there is no such button. Callers that can't rule this out go through
// shown_and_enabled(), which takes null as not shown.
QAbstractButton* button(shell::RootView& root, const char* name) {
    return root.findChild<QAbstractButton*>(name);
}

bool shown_and_enabled(const QWidget* widget) {
    return widget != nullptr && widget->isVisible() && widget->isEnabled();
}

// A hidden line reads as empty even if its label still holds an old text, so an empty answer means
// that no failure can be seen.
QString error_line(shell::RootView& root) {
    const auto* line = root.findChild<QLabel*>("composer-error");
    return line != nullptr && line->isVisible() ? line->text() : QString();
}

TEST_F(LiveRoot, StartedWithTheServerDownItSaysSoInWordsAndTryAgainReconnectsAtOnce) {
    start_server();
    stop_server(); // its port is now known and free
    // Left to itself the feed would try again only in an hour: only Try again can bring it back in time.
    feed_retry_ = feed_longest_retry_ = std::chrono::hours(1);
    shell::RootView& root = open_view();
    const QString address = QString::fromStdString("http://127.0.0.1:" + std::to_string(port_));
    const QString problem = "Varnel's server isn't answering at " + address + ".";
    // The whole sentence is compared, with the port in it, so the line has to name the address
    // that was really tried.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status_text(root) == "Offline: " + problem; }, server_wait_ms))
        << status_text(root).toStdString();
    // The tooltip has what to do and the whole reason.
    const QString tooltip = root.findChild<QLabel*>("connection-status")->toolTip();
    // The tooltip is built in three parts: the problem, what to do about it, and after an empty
    // line the underlying reason. The reason is read from the state, so its exact words don't
    // matter here.
    EXPECT_TRUE(tooltip.startsWith(problem + "\n")) << tooltip.toStdString();
    EXPECT_TRUE(tooltip.contains("Quit Varnel Completely")) << tooltip.toStdString();
    EXPECT_TRUE(tooltip.contains("\n\nWhy: " + QString::fromStdString(root.state().status.failure.text)))
        << tooltip.toStdString();

    // The empty pane says the same, not the watch's hint, and offers to try again; Send waits for the server.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown_and_enabled(button(root, "try-again")); }, server_wait_ms));
    // No wait is needed: the notice these labels belong to is already up once its button can be
    // pressed.
    EXPECT_EQ(root.findChild<QLabel*>("offline-problem")->text(), problem);
    EXPECT_TRUE(root.findChild<QLabel*>("offline-advice")->isVisible());
    EXPECT_FALSE(root.findChild<QLabel*>("empty-hint")->isVisible());
    EXPECT_FALSE(button(root, "send")->isEnabled());

    start_server();
    // The server has to be up before this click: a failed attempt would leave the feed waiting for
    // its hour again.
    button(root, "try-again")->click();
    ASSERT_TRUE(wait_state([](const model::state::Varnel& s) {
        return s.status.state == model::state::Connection::State::Live;
    }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return status_text(root) == "Live"; }, server_wait_ms));
    // All three are asked for in one wait, because the hint, the notice and Send have to agree at
    // the same moment.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return root.findChild<QLabel*>("empty-hint")->isVisible() &&
                   !root.findChild<QWidget*>("offline-notice")->isVisible() &&
                   button(root, "send")->isEnabled();
        },
        server_wait_ms));
    EXPECT_EQ(root.findChild<QLabel*>("empty-hint")->text(),
              "Press the Action Button on your watch and start talking.");
}

TEST_F(LiveRoot, OfflineTheThreadsActionsWaitAndTheirStaleFailureGoesWhenLiveAgain) {
    start_server();
    const std::string thread = say("kept while away");
    shell::RootView& root = open_view();
    ASSERT_TRUE(wait_state([&](const model::state::Varnel& s) {
        return s.status.state == model::state::Connection::State::Live && s.selected == thread;
    }));
    // These are the names of the buttons that need the server and an open thread.
    const std::vector<const char*> actions{"rename", "archive", "delete", "send"};
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::ranges::all_of(actions,
                                       [&](const char* a) { return shown_and_enabled(button(root, a)); });
        },
        server_wait_ms));

    stop_server();
    // The wait before has shown that each of these buttons exists, so there is no null check here.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::ranges::none_of(actions, [&](const char* a) { return button(root, a)->isEnabled(); });
        },
        server_wait_ms));
    EXPECT_TRUE(status_text(root).startsWith("Offline: Varnel's server isn't answering at http://127.0.0.1:"))
        << status_text(root).toStdString();
    // The row's menu offers nothing that needs the server.
    sidebar::ThreadList* list = root.findChild<sidebar::ThreadList*>("conversations");
    // Emits the list's own signal in place of a right click, with a point inside the list for the
    // menu to open at.
    emit list->menu_requested(QString::fromStdString(thread), list->mapToGlobal(QPoint(20, 20)));
    QMenu* menu = nullptr;
    // The assignment inside the condition keeps the menu that was found for the checks below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (menu = root.findChild<QMenu*>("row-menu")) != nullptr; },
                                server_wait_ms));
    for (QAction* entry : menu->actions()) {
        EXPECT_FALSE(entry->isEnabled()) << entry->text().toStdString();
    }
    menu->close();
    // A title double-clicked while offline is not edited.
    auto* title = root.findChild<QLabel*>("thread-title");
    QTest::mouseDClick(title, Qt::LeftButton);
    // Checked straight after the double click, so the edit must be refused at once and not started
    // and then ended.
    EXPECT_FALSE(root.state().rename);

    // What failed while away stays until the server is back.
    root.act(thread, model::state::Action::Archive);
    // act() goes past the disabled buttons, so the request is really tried and fails. This is the
    // failure that has to stay on screen while offline.
    ASSERT_TRUE(QTest::qWaitFor([&] { return error_line(root).startsWith("Couldn't update the thread: "); },
                                server_wait_ms));
    start_server();
    ASSERT_TRUE(wait_state([](const model::state::Varnel& s) {
        return s.status.state == model::state::Connection::State::Live;
    }));
    // Nobody dismisses the line: being Live again is enough to clear it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return error_line(root).isEmpty(); }, server_wait_ms))
        << error_line(root).toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::ranges::all_of(actions, [&](const char* a) { return button(root, a)->isEnabled(); });
        },
        server_wait_ms));
}

// The colour a widget's own style sheet gives its text ("color: rgba(r, g, b, a);").
model::look::Rgba style_colour(const QWidget& widget) {
    // Static, so the pattern is built once. It takes the first match and would also find the end
    // of "background-color: rgba(", so the text colour has to come first in the sheet. As an
    // example, "color: rgba(160, 0, 0, 255);" gives {160, 0, 0, 255}. Without a match the parts
    // come out as 0, but the check below has then already failed the test.
    static const QRegularExpression rgba(QStringLiteral(R"(color: rgba\((\d+), (\d+), (\d+), (\d+)\))"));
    const QRegularExpressionMatch found = rgba.match(widget.styleSheet());
    EXPECT_TRUE(found.hasMatch()) << widget.objectName().toStdString() << ": "
                                  << widget.styleSheet().toStdString();
    const auto part = [&](int i) { return static_cast<std::uint8_t>(found.captured(i).toInt()); };
    return {part(1), part(2), part(3), part(4)};
}

TEST_F(LiveRoot, InHighContrastTheOfflineLineAndAFailureReadAtSevenToOne) {
    look::ThemeRegistry themes;
    look::init(themes, look::embedded_theme_documents());
    // The lookup falls back to another theme when the name is unknown, so the name is checked
    // next; otherwise the contrast could be measured on the wrong theme.
    const look::Theme& high = themes.theme_or_default(std::string("High contrast Light"), prefs::Mode::light);
    ASSERT_EQ(high.name, "High contrast Light");
    theme_ = &high;
    // No server is started in this test, and nothing is expected to answer here, so the view goes
    // Offline by itself.
    url_.emplace("VARNEL_URL", "http://127.0.0.1:9");
    shell::RootView& root = open_view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return status_text(root).startsWith("Offline: "); }, server_wait_ms));
    // Takes a background from the theme by its key and sets it fully opaque for the contrast
    // calculation.
    const auto on = [&](std::string_view key) {
        const QColor c = look::colour_of(high, key);
        return model::look::Rgba{static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                                 static_cast<std::uint8_t>(c.blue()), 255};
    };
    const auto* status = root.findChild<QLabel*>("connection-status");
    EXPECT_GE(model::look::contrast(style_colour(*status), on("sidebar.background")), 7.0);

    // No thread has this id and no server answers, so the action can only fail and bring up the
    // error line.
    root.act("00000000-0000-4000-8000-00000000dead", model::state::Action::Archive);
    ASSERT_TRUE(QTest::qWaitFor([&] { return error_line(root).startsWith("Couldn't update the thread: "); },
                                server_wait_ms));
    const auto* error = root.findChild<QLabel*>("composer-error");
    const model::look::Rgba red = style_colour(*error);
    // The error is drawn in the main window and not in the sidebar, hence another background than
    // for the status line.
    EXPECT_GE(model::look::contrast(red, on("background")), 7.0);
    EXPECT_GT(red.red, red.green); // still the window's red, darker
    window_.reset();               // before the theme it is drawn in goes
}

// What the window's sizes are with the application font at `points`.
struct Sizes {
    // All four are in pixels, kept as double so that the ratios below aren't cut to whole numbers.
    double hint = 0;     // the empty pane's hint, 0.875 rem
    double subtitle = 0; // a thread's agent line, 0.75 rem
    double row = 0;      // a thread row of the sidebar
    double header = 0;   // the sidebar's header strip
};

TEST_F(LiveRoot, TheWindowsSizesFollowTheApplicationFont) {
    start_server();
    const std::string thread = say("sized to the desktop");
    // The application font is shared by the whole process, so it is kept here and put back after
    // measuring; otherwise later tests would be drawn at 20 points.
    const QFont desktop = QApplication::font();
    const auto measure = [&](double points) {
        // Starts from the font the app derives from the desktop's and changes only its size, so
        // the two measurements differ in nothing else.
        QFont font = look::app_font(desktop);
        font.setPointSizeF(points);
        QApplication::setFont(font);
        // Opened after the font is set, so each measurement is of a window built with its own
        // size.
        shell::RootView& root = open_view();
        // This lambda returns a value, so the checks in it are EXPECT: an ASSERT can only be used
        // where the function returns void.
        EXPECT_TRUE(wait_state([&](const model::state::Varnel& s) { return s.selected == thread; }));
        auto* list = root.findChild<sidebar::ThreadList*>("conversations");
        // A row has to be there before it is measured: the size hint of a missing row is -1.
        EXPECT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount() == 1; }, server_wait_ms));
        return Sizes{
            .hint = static_cast<double>(root.findChild<QLabel*>("empty-hint")->font().pixelSize()),
            .subtitle = static_cast<double>(root.findChild<QLabel*>("thread-subtitle")->font().pixelSize()),
            .row = static_cast<double>(list->sizeHintForRow(0)),
            .header = static_cast<double>(root.findChild<QWidget*>("sidebar-header")->height()),
        };
    };
    const Sizes usual = measure(10);
    const Sizes large = measure(20);
    QApplication::setFont(desktop);
    // 0.875 × 16 is 14 and 0.75 × 16 is 12, so at 10 points one rem comes to 16 pixels.
    EXPECT_EQ(usual.hint, 14); // as the window was drawn with a 10 pt font
    EXPECT_EQ(usual.subtitle, 12);
    for (const auto& [what, small, big] :
         {std::tuple{"hint", usual.hint, large.hint}, std::tuple{"subtitle", usual.subtitle, large.subtitle},
          std::tuple{"row", usual.row, large.row}}) {
        // Twice the font should give twice the size. The margin of 0.15 leaves room for rounding
        // to whole pixels: a hint of 14 may become anything from 26 to 30.
        EXPECT_NEAR(big / small, 2.0, 0.15) << what << ": " << small << " → " << big;
    }
    // Only growth is asked for here, not doubling.
    EXPECT_GT(large.header, usual.header); // the header strip grows with its text
}

TEST_F(LiveRoot, TheSplitWidthIsStoredOnceTheDragIsOver) {
    url_.emplace("VARNEL_URL", "http://127.0.0.1:9");
    // Counts each announced change of the preferences. The observer is added before the view
    // opens, so a save made while starting up would be counted as well.
    int saves = 0;
    prefs_->observe([&] { ++saves; });
    shell::RootView& root = open_view(std::chrono::milliseconds(200));
    auto* split = root.findChild<QSplitter*>("layout");
    // The drag must not begin before the layout has given the sidebar its starting width of 300.
    ASSERT_TRUE(QTest::qWaitFor([&] { return split->sizes().value(0) == 300; }, server_wait_ms));
    // A drag of the divider, as the mouse makes it.
    QWidget* handle = split->handle(1);
    // The offset is added to where the handle is at that moment, not to where the drag began, so
    // the steps add up if the handle follows them. The position inside the handle stays the same,
    // and the movement is all in the global position.
    const auto send = [&](QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons held) {
        const QPointF local(0, 10);
        const QPointF global = handle->mapToGlobal(QPointF(0, 10)) + QPointF(x, 0);
        QMouseEvent event(type, local, global, button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(handle, &event);
    };
    send(QEvent::MouseButtonPress, 0, Qt::LeftButton, Qt::LeftButton);
    // Five moves, to show that they don't lead to five saves. Even counted from the start, the
    // last one asks for 300 + 400 = 700, which is past the 600 that is stored in the end.
    for (const int x : {20, 40, 60, 80, 400}) {
        send(QEvent::MouseMove, x, Qt::NoButton, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    send(QEvent::MouseButtonRelease, 400, Qt::LeftButton, Qt::NoButton);
    // Not even the release saves at once; the store comes a little later, as the wait below shows.
    EXPECT_EQ(saves, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return saves == 1; }, server_wait_ms));
    // The preferences and the view's state have to agree on the width, or the next start would
    // open with another one than was last shown.
    EXPECT_EQ(prefs_->get().sidebar_width, 600.0F);
    EXPECT_EQ(root.state().sidebar_width, 600.0F);
}

TEST_F(LiveRoot, ReadsWhereNewThreadsGoFromAServerWithAFixedAgent) {
    start_server();
    open_view();
    // Both parts are compared together: the agent's name as the test server gives it, and the flag
    // beside it. They arrive some time after the view opens, hence the wait.
    EXPECT_TRUE(wait_state([](const model::state::Varnel& s) {
        return s.new_threads_to == model::state::NewThreads{"Echo (test)", true};
    }));
}

} // namespace
} // namespace varnel_desktop::view::testing
