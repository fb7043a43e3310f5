#pragma once
// Blocking work of the window (a request to the local server) runs on a pool of its own, never on the GUI
// thread; its result comes back to the GUI thread through a watcher owned by `owner`. When the owner is gone
// by then, the watcher went with it and the result is dropped. The work must capture values only.
//
// Usage:
//     view::in_background(this, [base, id] { return api::turn_activity(base, api::token(), id); },
//                         [this](api::Result<api::TurnActivity> answer) { … on the GUI thread … });

#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <type_traits>
#include <utility>

namespace varnel_desktop::view::link {

// Sized for calls that each hold a thread for up to their 10 s limit.
QThreadPool& background_pool();

template <class Work, class Done> void in_background(QObject* owner, Work work, Done done) {
    using Answer = std::invoke_result_t<Work&>;
    auto* watcher = new QFutureWatcher<Answer>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner,
                     [watcher, done = std::move(done)]() mutable {
                         watcher->deleteLater();
                         done(watcher->result());
                     });
    watcher->setFuture(QtConcurrent::run(&background_pool(), std::move(work)));
}

} // namespace varnel_desktop::view::link
