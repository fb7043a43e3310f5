#pragma once
// One desktop app per user: the first to start holds a lock file and listens on a local socket beside it
// (in $XDG_RUNTIME_DIR, private to the user); a second launch asks it to show its window and exits. A lock
// left by a process that died is taken over.
//
// Usage:
//     auto instance = shell::SingleInstance::claim(shell::instance_folder());
//     if (!instance) { view::ask_to_show(folder, 2s, [](bool) { QCoreApplication::quit(); }); … }

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace varnel_desktop::view::shell {

// $XDG_RUNTIME_DIR, else the temporary folder.
QString instance_folder();

class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // This process's claim; none when another running instance holds it (or the folder can't be used).
    static std::unique_ptr<SingleInstance> claim(const QString& folder);

signals:
    // Another launch asked for the window.
    void show_requested();

private:
    SingleInstance(std::unique_ptr<QLockFile> lock, QString socket_path);
    void take(QLocalSocket* client);

    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

// Asks the instance holding `folder` to show its window; `done` gets whether it said so before `deadline`.
void ask_to_show(const QString& folder, std::chrono::milliseconds deadline, std::function<void(bool)> done);

} // namespace varnel_desktop::view::shell
