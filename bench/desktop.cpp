// The desktop app's start: the time from starting `varnel-desktop` to its first painted main window, and the
// resident memory of the app (after that paint) and of the background agent (once its control socket is
// there). The anchor, measured in the same run, is a bare Qt window (this program run with --anchor): the
// same toolkit's start and paint with nothing of ours.
//
//   build/bench/desktop            (RUNS=… to change the number of starts, default 5; needs a display, or
//                                   QT_QPA_PLATFORM=offscreen)

#include "tests/support/built_paths.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int deadline_ms = 120000;

int setting(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// VmRSS of a process, in KiB.
std::optional<long> resident_kib(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return std::nullopt;
}

// A private home for one start, so that nothing of the user's is read or changed.
QProcessEnvironment private_env(const QTemporaryDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* folder : {"config", "state", "runtime"}) {
        QDir(home.path()).mkpath(QString::fromLatin1(folder));
    }
    QFile::setPermissions(home.filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_STATE_HOME", home.filePath("state"));
    env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
    env.insert("VARNEL_LAN_PORT", "0");
    env.insert("VARNEL_URL", "http://127.0.0.1:9");
    return env;
}

struct Start {
    double painted_ms = 0;
    long resident_kib = 0;
};

// Starts `program args`, asks it (one line on its input) to answer once it has painted, and measures.
// `quit` is the command that ends it (and whatever it started).
std::optional<Start> start_and_paint(const QString& program, const QStringList& args,
                                     const QByteArray& quit) {
    QTemporaryDir home;
    QProcess process;
    process.setProcessEnvironment(private_env(home));
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    process.write("painted\n");
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(deadline_ms)) {
            std::fprintf(stderr, "%s did not paint: %s\n", qPrintable(program),
                         process.readAllStandardError().constData());
            return std::nullopt;
        }
    }
    Start start{static_cast<double>(clock.nsecsElapsed()) / 1e6,
                resident_kib(process.processId()).value_or(0)};
    process.write(quit + '\n');
    if (!process.waitForFinished(deadline_ms)) {
        process.kill();
        process.waitForFinished(deadline_ms);
    }
    return start;
}

// The agent's resident memory once its control socket is there.
std::optional<long> agent_resident(const QString& program) {
    QTemporaryDir home;
    QProcess agent;
    agent.setProcessEnvironment(private_env(home));
    agent.start(program, {QStringLiteral("--agent")});
    const QString socket = home.filePath("config/Varnel/agent.sock");
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(socket) && clock.elapsed() < deadline_ms && agent.state() != QProcess::NotRunning) {
        agent.waitForFinished(20);
    }
    const auto resident = QFile::exists(socket) ? resident_kib(agent.processId()) : std::nullopt;
    agent.terminate();
    if (!agent.waitForFinished(deadline_ms)) {
        agent.kill();
        agent.waitForFinished(deadline_ms);
    }
    return resident;
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values.empty() ? 0 : values[values.size() / 2];
}

// --anchor: a bare window of the same size, answering "painted" and "quit" like the app's automation.
class BareWindow final : public QWidget {
public:
    void paintEvent(QPaintEvent*) override {
        if (!painted_ && answer_) {
            answer();
        }
        painted_ = true;
    }
    void asked() {
        answer_ = true;
        if (painted_) {
            answer();
        }
    }

private:
    static void answer() {
        const char ok[] = "{\"ok\":true}\n";
        if (::write(STDOUT_FILENO, ok, sizeof ok - 1) < 0) {
            std::exit(1);
        }
    }
    bool painted_ = false;
    bool answer_ = false;
};

int anchor(int argc, char** argv) {
    QApplication application(argc, argv);
    BareWindow window;
    window.resize(1000, 700);
    window.show();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        const std::string text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
        if (text.find("painted") != std::string::npos) {
            window.asked();
        }
        if (got <= 0 || text.find("quit") != std::string::npos) {
            QCoreApplication::quit();
        }
    });
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--anchor") {
        return anchor(argc, argv);
    }
    QCoreApplication application(argc, argv);
    const QString desktop = QString::fromUtf8(varnel_test::built::desktop_bin);
    const QString self = QCoreApplication::applicationFilePath();
    const int runs = setting("RUNS", 5);
    std::vector<double> app_ms, bare_ms, app_kib, bare_kib;
    for (int i = 0; i < runs; ++i) {
        const auto bare = start_and_paint(self, {QStringLiteral("--anchor")}, "quit");
        // The app starts its background agent; a full quit ends both.
        const auto app =
            start_and_paint(desktop, {QStringLiteral("--ui-automation")}, "click varnel::QuitCompletely");
        if (!bare || !app) {
            return 1;
        }
        bare_ms.push_back(bare->painted_ms);
        app_ms.push_back(app->painted_ms);
        bare_kib.push_back(static_cast<double>(bare->resident_kib));
        app_kib.push_back(static_cast<double>(app->resident_kib));
    }
    const auto agent = agent_resident(desktop);
    const double app_paint = median(app_ms);
    const double bare_paint = median(bare_ms);
    std::printf(
        "start to first painted window, median of %d: desktop app %.0f ms, bare Qt window %.0f ms (x%.2f)\n",
        runs, app_paint, bare_paint, bare_paint > 0 ? app_paint / bare_paint : 0);
    std::printf(
        "resident memory after the first paint: desktop app %.1f MiB, bare Qt window %.1f MiB (x%.2f)\n",
        median(app_kib) / 1024, median(bare_kib) / 1024,
        median(bare_kib) > 0 ? median(app_kib) / median(bare_kib) : 0);
    if (agent) {
        std::printf("resident memory of the background agent once it listens: %.1f MiB\n",
                    static_cast<double>(*agent) / 1024);
    } else {
        std::printf("the background agent did not start listening\n");
    }
    return 0;
}
