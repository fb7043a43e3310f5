#pragma once
// A blocking call run off the UI thread, its result handed back on the UI thread to `done` while `owner`
// lives; a result that comes after the owner is gone is dropped.
//
// Usage:
//     in_background<std::optional<std::string>>(this, [=] { return call(); },
//                                               [this](std::optional<std::string> failure) { … });

#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>
#include <functional>

namespace varnel_desktop::view {

template <class R> void in_background(QObject* owner, std::function<R()> work, std::function<void(R)> done) {
    auto* watcher = new QFutureWatcher<R>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        done(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

} // namespace varnel_desktop::view
