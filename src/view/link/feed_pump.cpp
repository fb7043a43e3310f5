#include "view/link/feed_pump.hpp"

#include <chrono>
#include <condition_variable>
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

// The event-stream thread's wait between attempts, which `reconnect_now` rings to end early.
struct FeedPump::Alarm {
    std::mutex mutex;
    std::condition_variable rung;
    bool ringing = false;

    void wait(api::Duration longest) {
        std::unique_lock lock(mutex);
        rung.wait_for(lock, longest, [this] { return ringing; });
        ringing = false;
    }
    void ring() {
        {
            const std::lock_guard lock(mutex);
            ringing = true;
        }
        rung.notify_all();
    }
};

namespace {

constexpr std::chrono::milliseconds look_again{100};

} // namespace

FeedPump::FeedPump(std::string base, std::optional<std::string> token, Handler handler,
                   api::StreamSettings waits, QObject* parent)
    : QObject(parent), mailbox_(std::make_shared<Mailbox>()), alarm_(std::make_shared<Alarm>()),
      handler_(std::move(handler)) {
    mailbox_->target = this;
    auto [sender, receiver] = api::channel<api::Event>();
    const api::StreamSettings settings{.first_delay = waits.first_delay,
                                       .longest_delay = waits.longest_delay,
                                       .sleep = [alarm = alarm_](api::Duration wait) { alarm->wait(wait); }};
    std::thread([base = std::move(base), token = std::move(token), sender = std::move(sender), settings] {
        api::run(base, token, sender, settings);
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

void FeedPump::reconnect_now() {
    alarm_->ring();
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
