/*
 * Lets one process per folder own the app and lets later launches reach it. The lock file decides
 * who the owner is, and the local socket beside it only carries messages, so the lock must be held
 * before the socket is touched. A later launch sends one line, the owner answers with one line and
 * emits show_requested, and the asker reports whether that answer came in time. Both sides work
 * through Qt signals and need a running event loop.
 */
#include "view/shell/single_instance.hpp"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace varnel_desktop::view::shell {

namespace {

// The line end is part of both messages: each side waits for a full line and compares it with the
// newline included.
const QByteArray show_request = QByteArrayLiteral("show\n");
const QByteArray acknowledged = QByteArrayLiteral("ok\n");
// Longer than any request: a client that sends more without a line end is dropped.
constexpr qint64 max_request = 64;

// Owner and asker build these paths separately, so both must be given the same folder.
QString lock_path(const QString& folder) {
    return QDir(folder).filePath(QStringLiteral("varnel-desktop.lock"));
}

QString socket_path(const QString& folder) {
    return QDir(folder).filePath(QStringLiteral("varnel-desktop.sock"));
}

} // namespace

QString instance_folder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const QString& folder) {
    auto lock = std::make_unique<QLockFile>(lock_path(folder));
    // Only a dead owner makes the lock stale, never its age.
    lock->setStaleLockTime(0);
    // A wait of 0 makes a second launch learn at once that the lock is taken.
    if (!lock->tryLock(0)) {
        return nullptr;
    }
    std::unique_ptr<SingleInstance> instance(new SingleInstance(std::move(lock), socket_path(folder)));
    // If listening failed, the new instance is destroyed on return and its lock is released with
    // it.
    if (!instance->server_.isListening()) {
        return nullptr;
    }
    return instance;
}

SingleInstance::SingleInstance(std::unique_ptr<QLockFile> lock, QString path) : lock_(std::move(lock)) {
    // We hold the lock, so a socket file left there belongs to a dead instance.
    QLocalServer::removeServer(path);
    // Set before listen(), which applies it when it creates the socket: only the same user may
    // connect.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (server_.listen(path)) {
        connect(&server_, &QLocalServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QLocalSocket* client = server_.nextPendingConnection()) {
                take(client);
            }
        });
    }
}

void SingleInstance::take(QLocalSocket* client) {
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    connect(client, &QLocalSocket::readyRead, this, [this, client] {
        // A request may arrive in pieces: after "sh" this returns and waits for the next
        // readyRead, unless more than 64 bytes have gathered without a line end.
        if (!client->canReadLine()) {
            if (client->bytesAvailable() > max_request) {
                client->abort();
            }
            return;
        }
        const QByteArray line = client->readLine(max_request);
        if (line == show_request) {
            // disconnectFromServer() sends what is still waiting to be written before it closes;
            // abort() would discard the answer.
            client->write(acknowledged);
            client->disconnectFromServer();
            emit show_requested();
        } else {
            client->abort();
        }
    });
}

// Returns at once and reports later through `done`. The socket owns the timer and is the context
// of every connection, so deleting it ends them all.
void ask_to_show(const QString& folder, std::chrono::milliseconds deadline, std::function<void(bool)> done) {
    auto* socket = new QLocalSocket();
    auto* timer = new QTimer(socket);
    // `end` is copied into several handlers; the shared pointer makes them all see the same
    // callback, so whichever comes first uses it up.
    auto finish = std::make_shared<std::function<void(bool)>>(std::move(done));
    const auto end = [socket, finish](bool shown) {
        if (*finish) {
            // Emptied before the call, so a later timeout, or the error raised when the owner
            // closes the connection, finds nothing to do. The socket is deleted later because this
            // runs inside one of its signals.
            auto call = std::exchange(*finish, nullptr);
            socket->deleteLater();
            call(shown);
        }
    };
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, socket, [end] { end(false); });
    QObject::connect(socket, &QLocalSocket::connected, socket, [socket] { socket->write(show_request); });
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, end] {
        if (socket->canReadLine()) {
            end(socket->readLine(max_request) == acknowledged);
        }
    });
    QObject::connect(socket, &QLocalSocket::errorOccurred, socket, [end] { end(false); });
    // Started before connecting, so the deadline covers the connection as well as the answer.
    timer->start(deadline);
    socket->connectToServer(socket_path(folder));
}

} // namespace varnel_desktop::view::shell
