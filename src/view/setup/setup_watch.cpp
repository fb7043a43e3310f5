/*
 * Runs an endless chain of rounds: `round` asks `due`, probes in the background, stores the
 * answer, and `wait` leads to the next `round`. Each path through `round` ends in exactly one
 * `wait`, which keeps the chain alive and single.
 */
#include "view/setup/setup_watch.hpp"

#include "view/link/background.hpp"

#include <QPointer>
#include <QTimer>

namespace varnel_desktop::view::setup {

SetupWatch::SetupWatch(Hooks hooks, WatchTimings timings, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), timings_(std::move(timings)) {
    if (!timings_.wait) {
        timings_.wait = [this](std::chrono::milliseconds pause, std::function<void()> then) {
            QTimer::singleShot(pause, this, std::move(then));
        };
    }
}

void SetupWatch::start() {
    // A second start would run a second chain beside the first.
    if (watch_) {
        return;
    }
    watch_.emplace(model::setup::Watch{.started = hooks_.clock()});
    round();
}

void SetupWatch::wait(std::chrono::milliseconds pause) {
    timings_.wait(pause, [watch = QPointer(this)] {
        if (watch) {
            watch->round();
        }
    });
}

void SetupWatch::round() {
    const std::optional<Due> due = hooks_.due();
    if (!due) {
        wait(model::setup::watch_pause);
        return;
    }
    // Counted only when something is due, so idle looks don't use up rounds.
    const bool ask_login_item = watch_->next_round();
    // Read before the probe: the answer that first says ready is still followed by the short
    // pause.
    const bool was_ready = due->ready;
    link::in_background(
        this,
        [probe = hooks_.probe, base = due->base, ask_login_item] { return probe(base, ask_login_item); },
        [this, was_ready](WatchAnswer answer) {
            answer.speech = watch_->shown(std::move(answer.speech), hooks_.clock());
            hooks_.store(std::move(answer));
            wait(was_ready ? model::setup::watch_pause_ready : model::setup::watch_pause);
        });
}

} // namespace varnel_desktop::view::setup
