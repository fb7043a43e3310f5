#pragma once
// The window's end of the server's event feed: the event-stream thread (api/event_stream.hpp) follows the
// feed, and a second thread hands each event over to the UI thread, where `handler` applies them one at a
// time in the order they came. Nothing of the view is touched off the UI thread. Destroying the pump closes
// the window's end: the hand-over thread stops at once and the event-stream thread at its next send.
//
// Usage:
//     auto* pump = new FeedPump(base, api::token(), [this](api::Event e) { … }, this);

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

    FeedPump(std::string base, std::optional<std::string> token, Handler handler, QObject* parent = nullptr);
    ~FeedPump() override;
    FeedPump(const FeedPump&) = delete;
    FeedPump& operator=(const FeedPump&) = delete;

    struct Mailbox;

private:
    void drain();

    std::shared_ptr<Mailbox> mailbox_;
    Handler handler_;
};

} // namespace varnel_desktop::view::link
