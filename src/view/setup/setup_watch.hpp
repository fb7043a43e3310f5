#pragma once
// The setup card's status watch: while the card can show, it asks the server about the speech model (and,
// every third round, the login item) off the UI thread, one question at a time, then stores the answer and
// waits 1 s, or 10 s once the model is ready; while the card can't show it only looks again every second.
// It lives as long as its owner, the root view.
//
// Usage:
//     auto* watch = new SetupWatch({.due = …, .probe = …, .store = …}, options, root);
//     watch->start();

#include "prefs/login_item.hpp"
#include "view/model/setup/setup_steps.hpp"

#include <QObject>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace varnel_desktop::view::setup {

struct WatchAnswer {
    model::state::Speech speech;
    // None when the login item was not asked this round.
    std::optional<prefs::login_item::Status> login_item;
};

struct WatchTimings {
    // Runs `then` on the UI thread after `pause`; tests hold the waits and run them when they choose.
    std::function<void(std::chrono::milliseconds pause, std::function<void()> then)> wait;
};

class SetupWatch final : public QObject {
    Q_OBJECT

public:
    // What a round asks, read on the UI thread: the server's address, and whether the stored speech state
    // is ready; none while the card can't show.
    struct Due {
        std::string base;
        bool ready = false;
    };
    struct Hooks {
        std::function<std::optional<Due>()> due;
        // Off the UI thread: must only use what it was given.
        std::function<WatchAnswer(const std::string& base, bool ask_login_item)> probe;
        // On the UI thread, with the speech state as it is to be shown.
        std::function<void(WatchAnswer)> store;
        std::function<model::state::Moment()> clock;
    };

    SetupWatch(Hooks hooks, WatchTimings timings, QObject* parent);

    void start();

private:
    void round();
    void wait(std::chrono::milliseconds pause);

    Hooks hooks_;
    WatchTimings timings_;
    std::optional<model::setup::Watch> watch_;
};

} // namespace varnel_desktop::view::setup
