#pragma once
// An unbounded channel from one thread to another: sending never waits, and fails only once the receiving
// end is gone, dropping the value. The receiving end takes the values in the order sent.
//
//     auto [send, receive] = api::channel<api::Event>();
//     std::thread([send] { send.send(event); }).detach();
//     while (auto event = receive.next(std::chrono::seconds(1))) { … }

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace varnel_desktop::api {

namespace detail {

template <typename T> struct ChannelCore {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<T> values;
    bool receiver_gone = false;
};

} // namespace detail

template <typename T> class ChannelSender {
public:
    explicit ChannelSender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

    // False, dropping the value, once the receiving end is gone.
    [[nodiscard]] bool send(T value) const {
        {
            const std::lock_guard lock(core_->mutex);
            if (core_->receiver_gone) {
                return false;
            }
            core_->values.push_back(std::move(value));
        }
        core_->arrived.notify_one();
        return true;
    }

    [[nodiscard]] bool receiver_gone() const {
        const std::lock_guard lock(core_->mutex);
        return core_->receiver_gone;
    }

private:
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T> class ChannelReceiver {
public:
    explicit ChannelReceiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&&) noexcept = default;
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;
    ~ChannelReceiver() {
        if (core_) {
            const std::lock_guard lock(core_->mutex);
            core_->receiver_gone = true;
            core_->values.clear();
        }
    }

    // The oldest value, waiting for one at most `limit`; none when none came.
    [[nodiscard]] std::optional<T> next(std::chrono::milliseconds limit) {
        std::unique_lock lock(core_->mutex);
        if (!core_->arrived.wait_for(lock, limit, [&] { return !core_->values.empty(); })) {
            return std::nullopt;
        }
        T value = std::move(core_->values.front());
        core_->values.pop_front();
        return value;
    }

private:
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T> std::pair<ChannelSender<T>, ChannelReceiver<T>> channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {ChannelSender<T>(core), ChannelReceiver<T>(std::move(core))};
}

} // namespace varnel_desktop::api
