/*
 * Runs the desktop app inside the test process, against a preferences file in a temporary folder,
 * and checks start order, menus, actions, both ways to quit, reopening, the sidebar and saved
 * window frames. The fixture stores preferences, builds the app from options whose callbacks note
 * steps and count quits, and starts it. Tests then trigger actions or send keys and let the event
 * loop run until the window's state, the stored file or a counter shows the effect. The agent is
 * replaced by a fake that can hold a full quit open while the UI is looked at. Tests that start
 * the app again delete the window first and then the app.
 */
#include "prefs/prefs.hpp"
#include "tests/support/server_process.hpp"
#include "view/model/shell/placement.hpp"
#include "view/shell/desktop_app.hpp"
#include "view/shell/menus.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace varnel_desktop::view::shell {
namespace {

using namespace std::chrono_literals;

// An upper bound, not a pause: qWaitFor returns as soon as its condition holds, so only a failing
// test takes this long.
constexpr int wait_ms = 20000;

// Stands for the agent client: records what the app asked of it; a full quit waits until the test lets it go.
class FakeAgent final : public link::AgentLink {
public:
    explicit FakeAgent(std::function<void()> on_start) : on_start_(std::move(on_start)) {}

    // Runs the callback inside the app's own start, which lets the fixture look at the app while
    // it is still half started.
    void start() override { on_start_(); }
    relay::RelayState state() const override { return {}; }
    // Blocks the calling thread until release(), so the app has to call it off the UI thread; on
    // the UI thread the test would never get to release it. No value means the agent quit, a text
    // says why it did not.
    std::optional<std::string> quit_agent() override {
        std::unique_lock lock(mutex_);
        asked_ = true;
        changed_.notify_all();
        // The wait gives up the mutex while it sleeps, which lets asked() and release() in. The
        // condition also makes a release that came before the quit count, and sends spurious
        // wake-ups back to sleep.
        changed_.wait(lock, [this] { return released_; });
        finished_ = true;
        return outcome_;
    }

    // What the next full quit answers.
    void fail_quit(std::string why) {
        std::lock_guard lock(mutex_);
        // The quit reads this after it has been released, so it must be set before release() to
        // have an effect.
        outcome_ = std::move(why);
    }

    bool asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    bool finished() {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        // Stays true from here on: a later full quit on the same agent returns without waiting.
        released_ = true;
        changed_.notify_all();
    }

private:
    std::function<void()> on_start_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool asked_ = false;
    bool released_ = false;
    bool finished_ = false;
    std::optional<std::string> outcome_;
};

// Asks QApplication and not the app's window handle, so it gives an answer in the middle of
// start-up too.
bool main_window_exists() {
    const auto windows = QApplication::topLevelWidgets();
    return std::ranges::any_of(windows, [](QWidget* w) { return qobject_cast<MainWindow*>(w) != nullptr; });
}

// Each test gets its own fixture, so folder, agent, steps and counters begin fresh. Within a test
// that starts the app several times, they carry over from one start to the next.
class Shell : public testing::Test {
protected:
    Shell() : agent_([this] { started_agent(); }) {}

    ~Shell() override {
        // Comes first so that a quit still blocked in the agent can end before the app and the
        // agent are destroyed.
        agent_.release();
        // A QPointer turns null when its widget is destroyed, so if deleting one window takes
        // another with it, the later delete gets null and does nothing.
        std::vector<QPointer<QWidget>> windows;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (qobject_cast<MainWindow*>(window) != nullptr) {
                windows.emplace_back(window);
            }
        }
        for (const auto& window : windows) {
            delete window.data();
        }
    }

    AppOptions options() {
        AppOptions o;
        o.prefs_file = prefs_file();
        o.agent = &agent_;
        // Start-up steps are recorded by callbacks, in the order the app calls them. The status
        // returned here is the one started_agent() expects the app to have published.
        o.reconcile_login_item = [this](const prefs::Prefs& p) {
            steps_.push_back(p.start_at_login ? "login item (start at login)" : "login item");
            EXPECT_FALSE(main_window_exists()) << "the window opens last";
            return prefs::login_item::Status::not_registered;
        };
        o.set_location = [this](bool on) {
            steps_.push_back(on ? "location on" : "location off");
            // Themes are registered and the appearance applied before this step.
            theme_at_location_ = app_->look().active().name;
        };
        o.restore = [this] { steps_.push_back("restore"); };
        o.migrate = [this] { steps_.push_back("migrate"); };
        // Fixed, so that the theme shown does not depend on the desktop the tests run on.
        o.system_mode = [] { return prefs::Mode::light; };
        // Counts instead of ending anything, which lets a test see both that the app quit and that
        // it did so once.
        o.quit = [this] { ++quits_; };
        // Short, so that a moved window's frame reaches the file soon after the move.
        o.frame_save_delay = 50ms;
        return o;
    }

    // Called from within DesktopApp::start(), the moment at which this halfway state can be seen:
    // the login item's status is already there, but looking up the quit action still gives null.
    void started_agent() {
        steps_.push_back("agent client");
        EXPECT_EQ(app_->login_item(), prefs::login_item::Status::not_registered)
            << "published before the agent client";
        EXPECT_EQ(app_->actions().find("varnel::Quit"), nullptr) << "actions come after the agent client";
    }

    std::filesystem::path prefs_file() const { return dir_.path() / "preferences.json"; }

    // Writes `stored` over the preferences file on each call, so a second start in one test begins
    // from its argument and not from what the earlier app saved. Failures are noted with EXPECT
    // because ASSERT can't be used in a function that returns a value.
    MainWindow& start(prefs::Prefs stored = {}) {
        stored.save_to(prefs_file());
        // The app has to be in app_ before its start() runs, since the step callbacks reach back
        // through app_.
        app_ = std::make_unique<DesktopApp>(options());
        EXPECT_TRUE(app_->start().has_value());
        MainWindow* window = app_->window_handle().main();
        EXPECT_NE(window, nullptr);
        // Key events and shortcuts depend on an active window, so the test goes on only once the
        // window is exposed and active.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        return *window;
    }

    // Reads the file anew on each call, so it shows what the app has written and not what it
    // merely holds in memory.
    prefs::Prefs stored() const { return prefs::Prefs::load_from(prefs_file()); }

    // Members are destroyed in reverse order: the app goes before the agent it points to, and both
    // go before the folder with the preferences file.
    varnel_test::TempDir dir_;
    FakeAgent agent_;
    std::unique_ptr<DesktopApp> app_;
    std::vector<std::string> steps_;
    std::string theme_at_location_;
    int quits_ = 0;
};

TEST_F(Shell, StartsUpInOrderAndOpensTheWindowLast) {
    prefs::Prefs settings;
    settings.theme = "ocean";
    settings.appearance = prefs::Appearance::dark;
    settings.share_location = true;
    MainWindow& window = start(settings);
    // Compares the whole list, so a step that is missing, repeated or out of order fails. The
    // login item is marked as starting at login although the test never sets that, so it comes
    // from the default preferences.
    EXPECT_EQ(steps_, (std::vector<std::string>{"location on", "restore", "migrate",
                                                "login item (start at login)", "agent client"}));
    // The stored dark appearance wins over the light system mode that options() reports.
    EXPECT_EQ(theme_at_location_, "Ocean Dark");
    EXPECT_EQ(app_->themes().size(), 10U);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Varnel"));
    EXPECT_EQ(window.minimumSize(), QSize(620, 400));
    // Closing the window must not end the process, because the menu actions can open a new one
    // afterwards.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
}

TEST_F(Shell, TheWindowDrawsItsOwnFrameWithItsButtonsAndTitleStrips) {
    MainWindow& window = start();
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    QWidget* buttons = window.menuBar()->cornerWidget(Qt::TopRightCorner);
    ASSERT_NE(buttons, nullptr);
    for (const char* name : {"window-minimize", "window-zoom", "window-close"}) {
        EXPECT_NE(buttons->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    }
    // Each strip the window hands the title bar's gestures to is there to take them.
    for (const char* strip : title_strips) {
        EXPECT_NE(window.root()->findChild<QWidget*>(QString::fromLatin1(strip)), nullptr) << strip;
    }
}

struct ActionCase {
    const char* name;
    const char* menu;
    const char* item;
    // Empty for an action without a shortcut; it then compares equal to the empty key sequence of
    // the menu item.
    const char* keys;
};

const ActionCase action_cases[] = {
    {"varnel::OpenSettings", "Varnel", "Settings\u2026", "Ctrl+,"},
    {"varnel::Hide", "Varnel", "Hide Varnel", "Ctrl+H"},
    {"varnel::Quit", "Varnel", "Quit Varnel", "Ctrl+Q"},
    {"varnel::QuitCompletely", "Varnel", "Quit Varnel Completely", "Ctrl+Alt+Q"},
    {"varnel::NewThread", "File", "New Thread", "Ctrl+N"},
    {"varnel::ToggleSidebar", "View", "Toggle Sidebar", "Ctrl+B"},
    {"varnel::Minimize", "Window", "Minimize", "Ctrl+M"},
    {"varnel::Zoom", "Window", "Maximize", ""},
    {"varnel::CloseWindow", "Window", "Close Window", "Ctrl+W"},
    {"varnel::ShowSetup", "Help", "Set Up Varnel\u2026", ""},
};

// Matches the title exactly and gives null when no entry has it, which callers have to check or
// rule out beforehand.
QMenu* menu_titled(QMainWindow& window, const QString& title) {
    for (QAction* entry : window.menuBar()->actions()) {
        if (entry->text() == title) {
            return entry->menu();
        }
    }
    return nullptr;
}

TEST_F(Shell, TheMenuBarHoldsEveryActionWithItsKeyInOrder) {
    MainWindow& window = start();
    QStringList titles;
    for (QAction* entry : window.menuBar()->actions()) {
        titles << entry->text();
    }
    EXPECT_EQ(titles, (QStringList{"Varnel", "File", "View", "Window", "Help"}));
    QStringList app_items;
    for (QAction* item : menu_titled(window, "Varnel")->actions()) {
        // Separators are written as "-", so the comparison covers the grouping of the items as
        // well as their order.
        app_items << (item->isSeparator() ? QStringLiteral("-") : item->text());
    }
    EXPECT_EQ(app_items, (QStringList{"Settings\u2026", "-", "Hide Varnel", "-", "Quit Varnel",
                                      "Quit Varnel Completely"}));
    for (const auto& c : action_cases) {
        QMenu* menu = menu_titled(window, c.menu);
        ASSERT_NE(menu, nullptr) << c.menu;
        QAction* item = nullptr;
        for (QAction* candidate : menu->actions()) {
            if (candidate->text() == QString::fromUtf8(c.item)) {
                item = candidate;
            }
        }
        ASSERT_NE(item, nullptr) << c.item;
        EXPECT_EQ(item->objectName(), c.name);
        // Compares addresses: menu and registry share one QAction, so a click, a shortcut and a
        // lookup by name all reach the same object.
        EXPECT_EQ(item, app_->actions().find(c.name)) << "the menu item is the registry's action";
        EXPECT_EQ(item->shortcut(), QKeySequence(QString::fromUtf8(c.keys))) << c.name;
        EXPECT_TRUE(item->isEnabled()) << c.name;
        EXPECT_FALSE(item->isCheckable()) << c.name;
    }
}

// What each action's effect looks like, checked after it has come from the menu or from its key.
struct Effect {
    const char* name;
    // Gets the window as a QPointer, so an effect that destroys the window can be seen as null
    // instead of through a dangling pointer.
    std::function<bool(Shell&, DesktopApp&, QPointer<MainWindow>)> done;
};

enum class From { menu, key };

// Runs each of its tests twice, once with actions triggered as from the menu and once with their
// keys.
class ShellActions : public Shell, public testing::WithParamInterface<From> {
protected:
    void dispatch(MainWindow& window, const char* name) {
        QAction* action = app_->actions().find(name);
        ASSERT_NE(action, nullptr) << name;
        // Maximize and Set Up have no shortcut, so the key run triggers them directly as well.
        if (GetParam() == From::menu || action->shortcut().isEmpty()) {
            action->trigger(); // what a click on its menu item does
        } else {
            // Sends real key events to the window, which also tests that the shortcut leads to the
            // action. It relies on start() having made the window active.
            QTest::keySequence(&window, action->shortcut());
        }
    }
    int quits() const { return quits_; }
    FakeAgent& agent() { return agent_; }
};

TEST_P(ShellActions, EveryActionDoesItsWork) {
    // The two quits are left out because they have tests of their own below. The conditions are
    // polled, since an effect may show only after further events.
    const Effect effects[] = {
        {"varnel::OpenSettings",
         [](Shell&, DesktopApp&, QPointer<MainWindow> w) { return w && w->root()->state().settings_open; }},
        {"varnel::NewThread",
         [](Shell&, DesktopApp&, QPointer<MainWindow> w) { return w && w->root()->state().composing_new; }},
        {"varnel::ShowSetup",
         [](Shell&, DesktopApp&, QPointer<MainWindow> w) {
             return w && w->root()->state().setup_requested && !w->root()->state().composing_new;
         }},
        {"varnel::ToggleSidebar",
         [](Shell&, DesktopApp&, QPointer<MainWindow> w) {
             return w && w->root()->state().sidebar_hidden &&
                    !w->root()->findChild<QWidget*>("sidebar")->isVisible();
         }},
        {"varnel::Hide", [](Shell&, DesktopApp&, QPointer<MainWindow> w) { return w && w->isMinimized(); }},
        {"varnel::Minimize",
         [](Shell&, DesktopApp&, QPointer<MainWindow> w) { return w && w->isMinimized(); }},
        {"varnel::Zoom", [](Shell&, DesktopApp&, QPointer<MainWindow> w) { return w && w->isMaximized(); }},
        {"varnel::CloseWindow",
         [](Shell&, DesktopApp& app, QPointer<MainWindow> w) {
             return !w && app.window_handle().main() == nullptr;
         }},
    };
    for (const auto& effect : effects) {
        SCOPED_TRACE(effect.name);
        // Starts a fresh app with default preferences for each action, so a minimized window or a
        // hidden sidebar can't carry over into the next one.
        MainWindow& window = start();
        QPointer<MainWindow> handle(&window);
        dispatch(window, effect.name);
        EXPECT_TRUE(QTest::qWaitFor([&] { return effect.done(*this, *app_, handle); }, wait_ms));
        EXPECT_EQ(quits(), 0) << "no action but the quits ends the app";
        // After Close Window the handle is already null and this does nothing; otherwise it
        // removes the window the action left open.
        delete handle.data();
        // Without this the next start() would build its app while the old one still exists,
        // because an assignment to app_ destroys the old object only after the new one is made.
        app_.reset();
    }
}

TEST_F(Shell, MaximizeRestoresTheWindowOnceMaximized) {
    MainWindow& window = start();
    QAction* maximize = app_->actions().find("varnel::Zoom");
    maximize->trigger();
    // The window system may report the new state late. The second trigger has to wait for it, or
    // it might still find the window unmaximized.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isMaximized(); }, wait_ms));
    maximize->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isMaximized(); }, wait_ms));
}

TEST_P(ShellActions, QuitEndsTheAppAtOnceWithoutAskingTheAgent) {
    MainWindow& window = start();
    dispatch(window, "varnel::Quit");
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits() == 1; }, wait_ms));
    // Nothing has released the agent here, so a quit that waited for it would also have failed the
    // check above.
    EXPECT_FALSE(agent().asked());
}

TEST_P(ShellActions, QuitCompletelyEndsTheAppOnceTheAgentHasQuitAndStaysResponsive) {
    MainWindow& window = start();
    dispatch(window, "varnel::QuitCompletely");
    // From here the agent holds the quit open until release(), which gives the checks below a
    // fixed moment to run in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return agent().asked(); }, wait_ms));
    // While the agent is quitting the UI still answers: another action works, and the app has not quit.
    app_->actions().find("varnel::OpenSettings")->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.root()->state().settings_open; }, wait_ms));
    EXPECT_EQ(quits(), 0);
    agent().release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits() == 1; }, wait_ms));
    // The agent sets this before it returns its answer, so finding it true together with the first
    // quit shows that the agent ended first.
    EXPECT_TRUE(agent().finished());
}

TEST_P(ShellActions, QuitCompletelySaysSoWhenTheAgentDidNotStopAndQuitsOnceThatIsRead) {
    start();
    // Set before the action is sent, so that the answer is in place whenever the agent is asked.
    agent().fail_quit("the agent didn't quit in time");
    dispatch(*app_->window_handle().main(), "varnel::QuitCompletely");
    agent().release();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Looked up again on each poll, because the box appears only after the agent's answer
            // has come back to the UI. It is searched for below the main window, so it has to be a
            // child of it.
            box = app_->window_handle().main()->findChild<QMessageBox*>(
                QStringLiteral("quit-completely-failed"));
            return box != nullptr && box->isVisible();
        },
        wait_ms));
    EXPECT_TRUE(box->text().contains(QStringLiteral("the agent didn't quit in time")));
    // An open box holds the quit back; accepting it is what lets the app end.
    EXPECT_EQ(quits(), 0);
    box->accept();
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits() == 1; }, wait_ms));
}

INSTANTIATE_TEST_SUITE_P(FromMenuAndKey, ShellActions, testing::Values(From::menu, From::key),
                         [](const auto& info) { return info.param == From::menu ? "menu" : "key"; });

TEST_F(Shell, AfterTheWindowClosedTheAppRunsOnAndTheEntryPointsOpenANewOne) {
    MainWindow& first = start();
    QPointer<MainWindow> closed(&first);
    app_->actions().find("varnel::CloseWindow")->trigger();
    // Waits for the window object to be destroyed, which is more than being hidden.
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.isNull(); }, wait_ms));
    EXPECT_EQ(quits_, 0);

    // Toggle Sidebar opens no window.
    app_->actions().find("varnel::ToggleSidebar")->trigger();
    // Gives work queued by the trigger a chance to run; otherwise a window opened from the event
    // loop would be missed.
    QCoreApplication::processEvents();
    EXPECT_EQ(app_->window_handle().main(), nullptr);
    // With no window open, the toggle leaves the stored preference alone too.
    EXPECT_FALSE(stored().sidebar_hidden);

    struct Entry {
        const char* action;
        std::function<bool(const model::state::Varnel&)> shown;
    };
    const Entry entries[] = {
        {"varnel::NewThread", [](const model::state::Varnel& s) { return s.composing_new; }},
        {"varnel::OpenSettings", [](const model::state::Varnel& s) { return s.settings_open; }},
        {"varnel::ShowSetup", [](const model::state::Varnel& s) { return s.setup_requested; }},
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.action);
        app_->actions().find(entry.action)->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return app_->window_handle().main() != nullptr; }, wait_ms));
        // Checked without a further wait: the request must already be in the new window's state
        // when the window can be found.
        EXPECT_TRUE(entry.shown(app_->window_handle().main()->root()->state()));
        // Leaves no window behind, so the next entry has to open its own.
        delete app_->window_handle().main();
    }
    // The reopen handler opens one only when none is open.
    app_->reopen();
    MainWindow* reopened = app_->window_handle().main();
    ASSERT_NE(reopened, nullptr);
    app_->reopen();
    EXPECT_EQ(app_->window_handle().main(), reopened);
}

TEST_F(Shell, EscapeClosesSettingsOnlyWhileSettingsHasTheFocus) {
    MainWindow& window = start();
    // With settings closed, Escape must change nothing.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.root()->state().settings_open);
    app_->actions().find("varnel::OpenSettings")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.root()->state().settings_open; }, wait_ms));
    QWidget* settings = window.findChild<QWidget*>("settings");
    // Opening settings and giving them the focus are separate steps. While nothing has the focus
    // the widget is null, which isAncestorOf answers with false, so the wait goes on.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return settings->isAncestorOf(QApplication::focusWidget()); }, wait_ms));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.root()->state().settings_open; }, wait_ms));
}

TEST_F(Shell, ShowSetupClosesSettingsAndClearsTheNewThread) {
    MainWindow& window = start();
    // Turns both flags on first; otherwise the checks that they are off would pass without the
    // action doing anything.
    window.root()->start_new_thread();
    window.root()->open_settings();
    app_->actions().find("varnel::ShowSetup")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.root()->state().setup_requested; }, wait_ms));
    EXPECT_FALSE(window.root()->state().settings_open);
    EXPECT_FALSE(window.root()->state().composing_new);
    EXPECT_TRUE(window.root()->state().setup_open);
}

TEST_F(Shell, TheSidebarToggleIsStoredInThePreferencesAndSaysWhatItWillDo) {
    MainWindow& window = start();
    auto* toggle = window.findChild<QAbstractButton*>("sidebar-toggle");
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->accessibleName(), "Hide sidebar");
    EXPECT_EQ(toggle->toolTip(), "Hide sidebar (Ctrl+B)");
    toggle->click();
    // Read without waiting, so the click itself has to write the file. The button's name may
    // follow later and is waited for.
    EXPECT_TRUE(stored().sidebar_hidden);
    EXPECT_TRUE(QTest::qWaitFor([&] { return toggle->accessibleName() == "Show sidebar"; }, wait_ms));
    EXPECT_EQ(toggle->toolTip(), "Show sidebar (Ctrl+B)");
    // The menu action and the button change the same stored preference, so this undoes the click.
    app_->actions().find("varnel::ToggleSidebar")->trigger();
    EXPECT_FALSE(stored().sidebar_hidden);
    // The sidebar comes back with the window's next render, not within the trigger.
    const auto* sidebar = window.findChild<QWidget*>("sidebar");
    EXPECT_TRUE(QTest::qWaitFor([&] { return sidebar->isVisible(); }, wait_ms));
    EXPECT_TRUE(QTest::qWaitFor([&] { return toggle->accessibleName() == "Hide sidebar"; }, wait_ms));
}

// The index must be below the number of screens; the test below checks the count before it relies
// on this.
QScreen& screen_at(int index) {
    return *QGuiApplication::screens().at(index);
}

std::string id_of(int index) {
    return screen_id(screen_at(index)).value_or("");
}

TEST_F(Shell, TheWindowOpensAtItsSavedFrameOnItsScreenAndElseCentred) {
    // The cases need two screens with different ids, the first being the primary one. On any other
    // setup the test stops here instead of comparing against meaningless positions.
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    ASSERT_EQ(QGuiApplication::primaryScreen(), &screen_at(0));
    ASSERT_NE(id_of(0), id_of(1));
    const QRect main = screen_at(0).geometry();
    const QRect right = screen_at(1).geometry();
    // Half of the room left over goes before the window: 700 wide on a screen that starts at 2000
    // and is 1000 wide gives 2000 + 300 / 2 = 2150.
    const auto centred = [](const QRect& on, int w, int h) {
        return QRect(on.x() + (on.width() - w) / 2, on.y() + (on.height() - h) / 2, w, h);
    };
    struct Case {
        const char* what;
        // The position counts from the top left corner of the saved screen, not of the whole
        // desktop: x = 10 on the right screen means right.x() + 10.
        float x, y, width, height;
        std::string display;
        QRect want;
    };
    // A saved size below the minimum is raised, 300 by 200 to 620 by 400. An unknown screen gives
    // way to the main one, centred. A frame from 1500 to 1500 + 700 = 2200 passes the right
    // screen's edge and is centred there. The same 1600 by 1000 fits the right screen unchanged
    // but is cut to the main screen's geometry.
    const std::vector<Case> cases = {
        {"as saved, on the right screen", 10, 20, 700, 450, id_of(1),
         QRect(right.x() + 10, right.y() + 20, 700, 450)},
        {"as saved, on the main screen", 10, 20, 700, 450, id_of(0),
         QRect(main.x() + 10, main.y() + 20, 700, 450)},
        {"raised to the minimum", 10, 20, 300, 200, id_of(1),
         QRect(right.x() + 10, right.y() + 20, 620, 400)},
        {"a screen that is not attached", 10, 20, 700, 450, "00000000-0000-0000-0000-000000000000",
         centred(main, 700, 450)},
        {"past its screen's right edge", 1500, 20, 700, 450, id_of(1), centred(right, 700, 450)},
        {"larger than the main screen fits the right one", 0, 0, 1600, 1000, id_of(1),
         QRect(right.x(), right.y(), 1600, 1000)},
        {"larger than its screen: on the main one, shrunk to it", 0, 0, 1600, 1000, id_of(0), main},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prefs::Prefs settings;
        settings.window = prefs::SavedWindow{c.x, c.y, c.width, c.height, c.display};
        MainWindow& window = start(settings);
        EXPECT_EQ(window.geometry(), c.want);
        // Opening where it was put is no move of the user's: the stored frame stays as it was.
        QCoreApplication::processEvents();
        // Holds for the corrected frames as well: the window opened at 620 by 400, and the file
        // still says 300 by 200.
        EXPECT_EQ(stored().window, settings.window);
        delete &window;
        app_.reset();
    }
}

TEST_F(Shell, AMovedWindowsFrameIsSavedWithItsScreenAndOpensThereNextTime) {
    MainWindow& window = start();
    const QRect screen = screen_at(1).geometry();
    window.setGeometry(screen.x() + 40, screen.y() + 30, 720, 480);
    // The default preferences store no frame, so one appears only once the move has been saved,
    // after the delay set in options().
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored().window.has_value(); }, wait_ms));
    // The screen's origin has been taken off again, leaving the 40 and 30 that were added for the
    // move.
    EXPECT_EQ(stored().window, (prefs::SavedWindow{40, 30, 720, 480, id_of(1)}));
    delete &window;
    app_.reset();

    // Built by hand and not through start(), which would overwrite the saved frame with default
    // preferences.
    app_ = std::make_unique<DesktopApp>(options());
    ASSERT_TRUE(app_->start().has_value());
    EXPECT_EQ(app_->window_handle().main()->geometry(), QRect(screen.x() + 40, screen.y() + 30, 720, 480));
}

} // namespace
} // namespace varnel_desktop::view::shell
