/*
 * Runs the app as a child process, writes commands to its standard input and reads its answers
 * from standard output. environment() prepares folders and variables, which the caller hands to
 * the constructor. send() blocks until a line comes back, and dump_until() repeats it until a
 * condition holds. The free functions then search the nested "windows" and "children" arrays of
 * such a dump.
 */
#include "view/tests/driven_app.hpp"

#include <QJsonDocument>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace varnel_desktop::view::testing {

using namespace std::chrono_literals;

QProcessEnvironment DrivenApp::environment(const std::filesystem::path& home, int port,
                                           const std::string& token, const std::string& preferences) {
    const auto runtime = home / "runtime";
    std::filesystem::create_directories(runtime);
    // The XDG rules ask for a runtime folder that only its owner can use, mode 0700.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const auto config = home / "config";
    std::filesystem::create_directories(config / "Varnel");
    std::ofstream(config / "Varnel" / "preferences.json") << preferences;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", QString::fromStdString(home.string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(config.string()));
    env.insert("XDG_STATE_HOME", QString::fromStdString((home / "state").string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    env.insert("VARNEL_URL", QStringLiteral("http://127.0.0.1:%1").arg(port));
    env.insert("VARNEL_TOKEN", QString::fromStdString(token));
    // The agent the app starts listens on no home-network port, so that it meets no other.
    env.insert("VARNEL_LAN_PORT", "0");
    // The copied system environment would otherwise lead the app to the desktop session's own
    // compositor and message bus.
    env.remove("WAYLAND_DISPLAY");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    return env;
}

DrivenApp::DrivenApp(const std::filesystem::path& program, const QProcessEnvironment& env) {
    process_.setProcessEnvironment(env);
    // Keeps log output out of the answer lines; errors() reads it separately.
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QString::fromStdString(program.string()), {QStringLiteral("--ui-automation")});
}

DrivenApp::~DrivenApp() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(app_wait_ms);
    }
}

QJsonObject DrivenApp::send(const QString& command) {
    process_.write(command.toUtf8() + '\n');
    // A read may bring only part of a line, so this loops until a whole one is there. The time
    // limit applies to each wait, not to the sum.
    while (!process_.canReadLine()) {
        if (!process_.waitForReadyRead(app_wait_ms)) {
            ADD_FAILURE() << "no answer to " << command.toStdString() << "; stderr: " << errors();
            return {};
        }
    }
    return QJsonDocument::fromJson(process_.readLine()).object();
}

QJsonObject DrivenApp::dump_until(const std::function<bool(const QJsonObject&)>& ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(app_wait_ms);
    QJsonObject dump;
    while (std::chrono::steady_clock::now() < end) {
        dump = send(QStringLiteral("dump"));
        // An empty dump means send() got no usable answer, so asking again could cost another full
        // wait. On a timeout the last dump is returned without a failure, and the caller has to
        // check it.
        if (dump.isEmpty() || ready(dump)) {
            break;
        }
        std::this_thread::sleep_for(20ms); // the poll interval of an observation
    }
    return dump;
}

int DrivenApp::finish() {
    process_.waitForFinished(app_wait_ms);
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

std::string DrivenApp::errors() {
    // Reading empties the buffer: a second call returns only what arrived since the first.
    return process_.readAllStandardError().toStdString();
}

// Goes depth first, testing a widget before its children, so the first match in dump order wins,
// shown or hidden.
std::optional<QJsonObject> find_named(const QJsonArray& widgets, const QString& name) {
    for (const auto& entry : widgets) {
        const QJsonObject widget = entry.toObject();
        if (widget["objectName"].toString() == name) {
            return widget;
        }
        if (auto inside = find_named(widget["children"].toArray(), name)) {
            return inside;
        }
    }
    return std::nullopt;
}

std::optional<QJsonObject> find_shown(const QJsonArray& widgets, const QString& name) {
    for (const auto& entry : widgets) {
        const QJsonObject widget = entry.toObject();
        // Skips the whole subtree: a child marked visible under a hidden parent doesn't count.
        if (!widget["visible"].toBool()) {
            continue;
        }
        if (widget["objectName"].toString() == name) {
            return widget;
        }
        if (auto inside = find_shown(widget["children"].toArray(), name)) {
            return inside;
        }
    }
    return std::nullopt;
}

bool shown(const QJsonObject& dump, const QString& name) {
    return find_shown(dump["windows"].toArray(), name).has_value();
}

std::optional<Box> box_of(const QJsonObject& dump, const QString& name) {
    auto widget = find_shown(dump["windows"].toArray(), name);
    if (!widget) {
        // Falls back to a hidden widget only when no shown one has the name.
        widget = find_named(dump["windows"].toArray(), name);
    }
    if (!widget) {
        return std::nullopt;
    }
    const QJsonObject at = (*widget)["geometry"].toObject();
    return Box{at["x"].toInt(), at["y"].toInt(), at["width"].toInt(), at["height"].toInt()};
}

} // namespace varnel_desktop::view::testing
