#pragma once
// An unbounded queue between threads with many senders and one receiver: a send never waits. It closes when
// the receiver goes (later sends are refused) or when the last sender goes (the receiver, once it has taken
// what is left, learns that nothing more will come).
//
//     auto [send, receive] = agent::control::make_queue<relay::RelayState>();
//     send.send(state);                         // false once the receiver is gone
//     while (auto next = co_await receive.next()) { … }

#include "common/async/notify.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace varnel_desktop::agent::control {

namespace detail {

template <typename T> struct QueueCore {
    std::mutex mutex;
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver_gone = false;
    varnel::async::Notify changed;
};

} // namespace detail

template <typename T> class Sender {
public:
    explicit Sender(std::shared_ptr<detail::QueueCore<T>> core) : core_(std::move(core)) { join(); }
    Sender(const Sender& other) : core_(other.core_) { join(); }
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            leave();
            core_ = other.core_;
            join();
        }
        return *this;
    }
    ~Sender() { leave(); }

    // Queues the value; false, dropping it, once the receiver is gone.
    bool send(T value) const {
        {
            const std::lock_guard lock(core_->mutex);
            if (core_->receiver_gone) {
                return false;
            }
            core_->items.push_back(std::move(value));
        }
        core_->changed.notify_all();
        return true;
    }

private:
    void join() {
        const std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    void leave() {
        if (!core_) {
            return;
        }
        {
            const std::lock_guard lock(core_->mutex);
            --core_->senders;
        }
        core_->changed.notify_all();
    }

    std::shared_ptr<detail::QueueCore<T>> core_;
};

template <typename T> class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::QueueCore<T>> core) : core_(std::move(core)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (core_) {
            const std::lock_guard lock(core_->mutex);
            core_->receiver_gone = true;
            core_->items.clear();
        }
    }

    // The oldest value; none once the queue is empty and no sender is left.
    boost::asio::awaitable<std::optional<T>> next() {
        for (;;) {
            const auto seen = core_->changed.epoch();
            {
                const std::lock_guard lock(core_->mutex);
                if (!core_->items.empty()) {
                    T value = std::move(core_->items.front());
                    core_->items.pop_front();
                    co_return std::optional<T>(std::move(value));
                }
                if (core_->senders == 0) {
                    co_return std::nullopt;
                }
            }
            co_await core_->changed.wait(seen);
        }
    }

private:
    std::shared_ptr<detail::QueueCore<T>> core_;
};

template <typename T> std::pair<Sender<T>, Receiver<T>> make_queue() {
    auto core = std::make_shared<detail::QueueCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

} // namespace varnel_desktop::agent::control
