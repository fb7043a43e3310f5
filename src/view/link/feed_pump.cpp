#include "view/link/feed_pump.hpp"

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

namespace varnel_desktop::view::link {

// What the hand-over thread shares with the UI thread. `target` is cleared, under the lock, before the pump
// goes, so a wake-up is only ever posted to a pump that exists; Qt drops posted calls of a deleted object.
struct FeedPump::Mailbox {
    std::mutex mutex;
    FeedPump* target = nullptr;
    std::deque<api::Event> events;
    bool woken = false;
};

namespace {

constexpr std::chrono::milliseconds look_again{100};

} // namespace

FeedPump::FeedPump(std::string base, std::optional<std::string> token, Handler handler, QObject* parent)
    : QObject(parent), mailbox_(std::make_shared<Mailbox>()), handler_(std::move(handler)) {
    mailbox_->target = this;
    auto [sender, receiver] = api::channel<api::Event>();
    std::thread([base = std::move(base), token = std::move(token), sender = std::move(sender)] {
        api::run(base, token, sender);
    }).detach();
    std::thread([mailbox = mailbox_, receiver = std::move(receiver)]() mutable {
        for (;;) {
            std::optional<api::Event> event = receiver.next(look_again);
            const std::lock_guard lock(mailbox->mutex);
            if (mailbox->target == nullptr) {
                return; // the receiver goes with this thread, which ends the event-stream thread
            }
            if (!event) {
                continue;
            }
            mailbox->events.push_back(std::move(*event));
            if (!mailbox->woken) {
                mailbox->woken = true;
                FeedPump* target = mailbox->target;
                QMetaObject::invokeMethod(
                    target, [target] { target->drain(); }, Qt::QueuedConnection);
            }
        }
    }).detach();
}

FeedPump::~FeedPump() {
    const std::lock_guard lock(mailbox_->mutex);
    mailbox_->target = nullptr;
}

void FeedPump::drain() {
    for (;;) {
        std::optional<api::Event> event;
        {
            const std::lock_guard lock(mailbox_->mutex);
            if (mailbox_->events.empty()) {
                mailbox_->woken = false;
                return;
            }
            event = std::move(mailbox_->events.front());
            mailbox_->events.pop_front();
        }
        handler_(std::move(*event));
    }
}

} // namespace varnel_desktop::view::link
