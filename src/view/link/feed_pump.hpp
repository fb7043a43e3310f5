#pragma once
// The window's end of the server's event feed: the event-stream thread (api/event_stream.hpp) follows the
// feed, and a second thread hands each event over to the UI thread, where `handler` applies them one at a
// time in the order they came. Nothing of the view is touched off the UI thread. Destroying the pump closes
// the window's end: the hand-over thread stops at once and the event-stream thread at its next send.
//
// Usage:
//     auto* pump = new FeedPump(base, api::token(), [this](api::Event e) { … }, this);
//     pump->reconnect_now();   // the person asked to try again: no waiting out the back-off

#include "api/event_stream.hpp"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace varnel_desktop::view::link {

class FeedPump final : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(api::Event)>;

    // `waits` are the back-off's first and longest waits between attempts (its other settings are the
    // pump's own).
    FeedPump(std::string base, std::optional<std::string> token, Handler handler,
             api::StreamSettings waits = {}, QObject* parent = nullptr);
    ~FeedPump() override;
    FeedPump(const FeedPump&) = delete;
    FeedPump& operator=(const FeedPump&) = delete;

    // Cuts the wait before the next attempt short (or the next wait, while an attempt is under way).
    void reconnect_now();

    struct Mailbox;
    struct Alarm;

private:
    void drain();

    std::shared_ptr<Mailbox> mailbox_;
    std::shared_ptr<Alarm> alarm_;
    Handler handler_;
};

} // namespace varnel_desktop::view::link
