/*
 * Assembles the running app from the callbacks in AppOptions, binds named actions to handlers and
 * carries out the full quit. Handlers reach the window through window_handle_, and those that
 * open, show or close one are queued behind the current event instead of running inside it.
 * start() has to come before any action or accessor that uses the preferences or the window
 * handle, since both are null until then. A full quit waits for the agent on a worker thread,
 * comes back to the UI thread through a future watcher, and ends in options_.quit().
 */
#include "view/shell/desktop_app.hpp"

#include "prefs/private_file.hpp"
#include "view/look/chrome.hpp"

#include <QApplication>
#include <QFont>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QPointer>
#include <QStyleFactory>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace varnel_desktop::view::shell {

namespace {

// A zero-length timer on qApp fires when control is back in the event loop, so the work never runs
// inside the menu or key event that asked for it.
void after_event(std::function<void()> work) {
    QTimer::singleShot(0, qApp, std::move(work));
}

} // namespace

void on_active_window(std::function<void(QWidget&)> operation) {
    // The window is chosen now, not when the work runs, so a focus change in between doesn't
    // redirect the operation. The QPointer turns null if the window is deleted meanwhile.
    QPointer<QWidget> window = QApplication::activeWindow();
    if (!window) {
        return;
    }
    after_event([window, run = std::move(operation)] {
        if (window) {
            run(*window);
        }
    });
}

// The initialisers lean on the declaration order in the class: options_ and registry_ exist before
// look_ takes them, and owner_ before it becomes the parent of actions_.
DesktopApp::DesktopApp(AppOptions options)
    : options_(std::move(options)), look_(registry_, options_.system_mode),
      owner_(std::make_unique<QObject>()), actions_(new Actions(owner_.get())) {}

DesktopApp::~DesktopApp() {
    // The window reaches the preferences and the actions: it goes first.
    if (window_handle_) {
        // The handle holds the window only weakly, so destroying the handle would leave the window
        // alive. main() is null once the window has closed, and deleting null does nothing.
        delete window_handle_->main();
    }
}

std::expected<void, std::string> DesktopApp::start() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The desktop's text size, which its text scaling changes, sizes the whole window (look::rem_px).
    QApplication::setFont(look::app_font(QApplication::font()));
    look::init(registry_, look::embedded_theme_documents());
    if (options_.prefs_file) {
        prefs::remove_leftover(*options_.prefs_file); // the app is the file's one writer
    }
    // Without a preferences file the app starts from default preferences and passes on an empty
    // path. The last argument lets the preferences queue work behind the current event.
    prefs_ = std::make_unique<prefs::Global>(
        options_.prefs_file ? prefs::Prefs::load_from(*options_.prefs_file) : prefs::Prefs{},
        options_.prefs_file, look_, [](std::function<void()> work) { after_event(std::move(work)); });
    prefs_->apply_appearance();
    options_.set_location(prefs_->get().share_location);
    options_.restore();
    options_.migrate();
    // Stored before the window is built, because the root view gets a pointer to login_item_.
    login_item_.set(options_.reconcile_login_item(prefs_->get()));
    options_.agent->start();
    // The theme and location callbacks look up the current value at each call, so later changes
    // are seen without rebuilding these options.
    window_handle_ = std::make_unique<MainWindowHandle>(
        *prefs_, *actions_, options_.frame_save_delay,
        RootOptions{.theme = [this]() -> const look::Theme& { return look_.active(); },
                    .where = [this]() -> std::optional<prefs::location::Location> {
                        // Calling an empty std::function would throw, so a missing callback counts
                        // as no location.
                        if (!options_.where) {
                            return std::nullopt;
                        }
                        return options_.where(prefs_->get());
                    },
                    .agent = options_.agent,
                    .login_item = &login_item_,
                    .login_host = options_.login_host,
                    .open_login_items = options_.open_login_items,
                    .set_location = options_.set_location,
                    .location_status = options_.location_status});
    // The window's constructor fills its menu bar from these actions, so they get their handlers
    // first.
    bind_app_actions();
    bind_window_actions();
    if (window_handle_->open_main_window() == nullptr) {
        return std::unexpected(std::string("open window"));
    }
    return {};
}

void DesktopApp::reopen() {
    // Does nothing before start() has made the handle, or while a main window exists.
    if (window_handle_ && window_handle_->main() == nullptr) {
        window_handle_->open_main_window();
    }
}

void DesktopApp::bind_app_actions() {
    actions_->bind("varnel::OpenSettings",
                   [this] { after_event([this] { window_handle_->open_settings(); }); });
    actions_->bind("varnel::NewThread", [this] { after_event([this] { window_handle_->new_thread(); }); });
    actions_->bind("varnel::ShowSetup", [this] { after_event([this] { window_handle_->show_setup(); }); });
    // Linux desktops have no hiding of an app as a whole: its windows go to the task bar instead.
    actions_->bind("varnel::Hide", [] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // showMinimized would also make a hidden top-level widget visible, so only windows
            // already showing are touched.
            if (window->isVisible() && window->isWindow()) {
                window->showMinimized();
            }
        }
    });
    actions_->bind("varnel::Quit", [this] { options_.quit(); });
    actions_->bind("varnel::QuitCompletely", [this] { quit_completely(); });
    actions_->bind("varnel::Minimize", [] { on_active_window([](QWidget& w) { w.showMinimized(); }); });
    actions_->bind("varnel::Zoom", [] {
        on_active_window([](QWidget& w) { w.isMaximized() ? w.showNormal() : w.showMaximized(); });
    });
    // The main window deletes itself on close; main() is null from then on, and the next opening
    // action builds a new window.
    actions_->bind("varnel::CloseWindow", [] { on_active_window([](QWidget& w) { w.close(); }); });
}

void DesktopApp::bind_window_actions() {
    actions_->bind("varnel::ToggleSidebar", [this] {
        // Only the window there is: no window is opened for this.
        if (MainWindow* window = window_handle_->main()) {
            window->root()->toggle_sidebar();
        }
    });
}

// Runs at most once: the flag is never cleared, since both outcomes lead to options_.quit(). An
// empty outcome means the agent quit, while a string says why it may not have; "no reply" would
// give "The background agent may still be running: no reply."
void DesktopApp::quit_completely() {
    if (quitting_completely_) {
        return;
    }
    quitting_completely_ = true;
    using Outcome = std::optional<std::string>;
    // Being a child of owner_, the watcher goes with the app object, and its handler can't run
    // after that.
    auto* watcher = new QFutureWatcher<Outcome>(owner_.get());
    QObject::connect(watcher, &QFutureWatcher<Outcome>::finished, owner_.get(), [this, watcher] {
        // Deletion waits for the event loop, so reading the result just below is still valid.
        watcher->deleteLater();
        if (const Outcome why = watcher->result()) {
            say_agent_still_runs(*why);
        } else {
            options_.quit();
        }
    });
    link::AgentLink* agent = options_.agent;
    // Connected above before the future is set, so a quick finish isn't missed. The worker
    // captures only the agent pointer, not this, and the agent has to outlive the call.
    watcher->setFuture(QtConcurrent::run([agent] { return agent->quit_agent(); }));
}

// The app quits anyway, but not before the user knows the agent (and the server it keeps) may live on.
void DesktopApp::say_agent_still_runs(const std::string& why) {
    auto* box = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Varnel"),
        QStringLiteral("The background agent may still be running: %1.").arg(QString::fromStdString(why)),
        QMessageBox::Ok, window_handle_->main());
    box->setObjectName(QStringLiteral("quit-completely-failed"));
    box->setInformativeText(QStringLiteral("Varnel quits now; devices may still reach this computer."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, owner_.get(), [this] { options_.quit(); });
    // open() returns at once; the quit follows from the finished signal when the box is dismissed.
    box->open();
}

} // namespace varnel_desktop::view::shell
