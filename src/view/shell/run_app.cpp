#include "view/shell/run_app.hpp"

#include "agent/client/quit_restore.hpp"
#include "platform/bundle.hpp"
#include "platform/session/autostart.hpp"
#include "platform/session/services.hpp"
#include "prefs/former.hpp"
#include "prefs/geoclue.hpp"
#include "prefs/location.hpp"
#include "prefs/login_item.hpp"
#include "prefs/nearest_city.hpp"
#include "view/link/agent_client_link.hpp"
#include "view/link/background.hpp"
#include "view/look/portal_scheme.hpp"
#include "view/shell/automation.hpp"
#include "view/shell/desktop_app.hpp"
#include "view/shell/single_instance.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QUrl>
#include <cstdio>
#include <openssl/crypto.h>

namespace varnel_desktop::view::shell {

namespace {

constexpr std::chrono::seconds ask_deadline{2};

// The parts of the app that live as long as its run.
struct Services {
    prefs::login_item::AutostartService login_service =
        prefs::login_item::AutostartService::of_this_program();
    prefs::location::GeoCluePositions positions;
    prefs::location::NearestCity namer;
    prefs::location::Sharing sharing{&positions, &namer};
    link::AgentClientLink agent;
    look::PortalScheme scheme{QDBusConnection::sessionBus()};
};

AppOptions options_for(Services& services) {
    AppOptions options;
    options.prefs_file = prefs::Prefs::path();
    options.agent = &services.agent;
    const prefs::login_item::Host host{
        platform::bundle::bundled(), &platform::session::services::jobs(), &services.login_service, {}};
    options.reconcile_login_item = [host](const prefs::Prefs& prefs) {
        return prefs::login_item::reconcile(prefs, host);
    };
    options.login_host = host;
    // Linux has no Login Items page: the session's startup programs are the entries of the autostart folder.
    options.open_login_items = [] {
        if (const auto folder = platform::session::autostart::folder()) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder->string())));
        }
    };
    options.set_location = [&services](bool on) { services.sharing.set_enabled(on); };
    options.location_status = [&services] { return services.sharing.status(); };
    options.where = [&services](const prefs::Prefs& prefs) {
        return services.sharing.current(prefs.share_location);
    };
    options.restore = [] { agent::client::quit::restore(); };
    options.migrate = [] { prefs::former::at_launch(prefs::former::this_launch()); };
    options.system_mode = [&services] { return services.scheme.mode(); };
    options.quit = [] { QCoreApplication::quit(); };
    return options;
}

} // namespace

int run_app(int argc, char** argv, AppMode mode) {
    // OpenSSL sets itself up once, in the thread that first uses it, and keeps state of that thread: done
    // here, it is not left behind in a worker of the background pool that outlives the checks at exit. The
    // feed's threads are detached and may still be in a transfer as the process exits, so OpenSSL must not
    // tear itself down at exit under them; each thread's state still goes with its thread.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varnel"));
    QApplication::setDesktopFileName(QStringLiteral("app.varnel.Varnel"));
    // Closing the window leaves the app running; only Quit ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    const QString folder = instance_folder();
    auto instance = SingleInstance::claim(folder);
    if (!instance) {
        ask_to_show(folder, ask_deadline, [](bool) { QCoreApplication::quit(); });
        QApplication::exec();
        return 0;
    }

    Services services;
    DesktopApp app(options_for(services));
    QObject::connect(instance.get(), &SingleInstance::show_requested, &application, [&app] {
        app.reopen();
        if (MainWindow* window = app.window_handle().main()) {
            bring_to_front(*window);
        }
    });
    QObject::connect(&services.scheme, &look::PortalScheme::changed, &application,
                     [&app](prefs::Mode) { app.prefs().apply_appearance(); });
    if (auto started = app.start(); !started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    services.scheme.read();
    // The agent reads the preferences file again after every change the app saved.
    app.prefs().observe(
        [&services] { services.agent.command(relay::Command{relay::Command::ReloadPrefs{}}); });

    std::unique_ptr<Automation> automation;
    if (mode.ui_automation) {
        automation = std::make_unique<Automation>(
            [&app](const QString& name) { return app.actions().find(name.toStdString()); },
            [&app] { return app.window_handle().main(); }, [] { QCoreApplication::quit(); });
    }
    QApplication::exec();
    // Work still running in the background may ask the login item of the services above: it ends first.
    link::background_pool().waitForDone();
    return 0;
}

} // namespace varnel_desktop::view::shell
