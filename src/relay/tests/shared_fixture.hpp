#pragma once
// The shared relay state in a temporary app folder, with a clock the test moves, the published states and
// log lines collected, and an io_context the test runs step by step.

#include "common/async/notify.hpp"
#include "common/encoding.hpp"
#include "relay/shared.hpp"
#include "relay/stream_slot.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/server_process.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace varnel_relay_test {

template <typename T>
boost::asio::awaitable<void> into(boost::asio::awaitable<T> work, std::shared_ptr<std::optional<T>> result) {
    result->emplace(co_await std::move(work));
}

namespace relay = varnel_desktop::relay;
namespace store = varnel_desktop::relay::store;
namespace home = varnel_desktop::relay::home;

// Moves only when told; a wait ends once the time moved to its deadline.
class ManualClock final : public relay::Clock {
public:
    relay::Instant now() const override {
        const std::lock_guard lock(mutex_);
        return now_;
    }
    relay::WallTime wall() const override {
        const std::lock_guard lock(mutex_);
        return wall_;
    }
    boost::asio::awaitable<void> wait_until(relay::Instant deadline) override {
        {
            const std::lock_guard lock(mutex_);
            waits_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now_));
        }
        waited_.notify_all();
        for (;;) {
            const auto seen = moved_.epoch();
            if (now() >= deadline) {
                co_return;
            }
            co_await moved_.wait(seen);
        }
    }
    void advance(std::chrono::milliseconds by) {
        {
            const std::lock_guard lock(mutex_);
            now_ += by;
            wall_ += by;
        }
        moved_.notify_all();
    }

    // How far ahead each wait began, in order.
    std::vector<std::chrono::milliseconds> waits() const {
        const std::lock_guard lock(mutex_);
        return waits_;
    }
    // Waits (a long while at most) until this many waits began.
    bool wait_for_waits(std::size_t count) const {
        std::unique_lock lock(mutex_);
        return waited_.wait_for(lock, std::chrono::seconds(60), [&] { return waits_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable waited_;
    std::vector<std::chrono::milliseconds> waits_;
    relay::Instant now_{std::chrono::hours(1)};
    relay::WallTime wall_{std::chrono::milliseconds(1'800'000'000'000)};
    varnel::async::Notify moved_;
};

using varnel_test::eventually;

// A device record with keys made of the byte `seed`.
inline store::Device device_with(std::string id, std::uint8_t seed, bool local = false) {
    const std::vector<std::uint8_t> w2m(32, seed);
    const std::vector<std::uint8_t> m2w(32, static_cast<std::uint8_t>(seed + 1));
    return {.device_id = std::move(id),
            .name = "Watch " + std::to_string(seed),
            .k_w2m = varnel::encoding::base64(w2m),
            .k_m2w = varnel::encoding::base64(m2w),
            .paired_at = "2026-12-17T06:00:00.000Z",
            .local = local};
}

class SharedFixture : public testing::Test {
protected:
    SharedFixture() {
        auto devices = store::Store::load_from(dir_.path() / "relay.json", [this](std::string_view line) {
            const std::lock_guard lock(mutex_);
            logs_.emplace_back(line);
        });
        relay::Surroundings around{
            .clock = clock_,
            .home_address = [] { return std::optional<std::string>("192.168.1.20"); },
            .host_name = [] { return std::optional<std::string>("Studio"); },
            .lan_server_url = [](std::string_view) { return std::string("http://192.168.1.20:8787"); },
            .log =
                [this](std::string_view line) {
                    const std::lock_guard lock(mutex_);
                    logs_.emplace_back(line);
                },
            .lan_url =
                [this](bool fresh) {
                    const std::lock_guard lock(mutex_);
                    lan_asks_.push_back(fresh);
                    return lan_url_;
                },
        };
        shared_ = std::make_shared<relay::Shared>(
            std::move(devices),
            [this](relay::RelayState state) {
                {
                    const std::lock_guard lock(mutex_);
                    published_.push_back(std::move(state));
                }
                published_changed_.notify_all();
                return open_;
            },
            std::move(around));
    }

    std::vector<relay::RelayState> published() const {
        const std::lock_guard lock(mutex_);
        return published_;
    }
    // Waits (a long while at most) until a published state satisfies the test.
    bool wait_for_state(const std::function<bool(const relay::RelayState&)>& test) const {
        std::unique_lock lock(mutex_);
        return published_changed_.wait_for(lock, std::chrono::seconds(60),
                                           [&] { return std::ranges::any_of(published_, test); });
    }
    relay::RelayState last() const {
        const auto all = published();
        return all.empty() ? relay::RelayState{} : all.back();
    }
    std::vector<std::string> logs() const {
        const std::lock_guard lock(mutex_);
        return logs_;
    }
    void add(store::Device device) {
        ASSERT_TRUE(
            shared_->with_store([&](store::Store& s) { return s.add(std::move(device)).has_value(); }));
    }

    // Starts the coroutine; its answer is in the result once it is done.
    template <typename T> std::shared_ptr<std::optional<T>> start(boost::asio::awaitable<T> work) {
        auto result = std::make_shared<std::optional<T>>();
        boost::asio::co_spawn(io_, into(std::move(work), result), [](std::exception_ptr error) {
            if (error) {
                std::rethrow_exception(error);
            }
        });
        settle();
        return result;
    }
    // Runs whatever is ready, then stops.
    void settle() {
        io_.restart();
        io_.poll();
    }
    void advance(std::chrono::milliseconds by) {
        clock_->advance(by);
        settle();
    }

    varnel_test::TempDir dir_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    mutable std::mutex mutex_;
    mutable std::condition_variable published_changed_;
    std::vector<relay::RelayState> published_;
    std::vector<std::string> logs_;
    std::vector<bool> lan_asks_; // whether each ask for the home listener's address wanted it afresh
    std::optional<std::string> lan_url_ = "http://192.168.1.20:8788";
    bool open_ = true;
    std::shared_ptr<relay::Shared> shared_;
    // Last, so that work still pending ends while the record is there.
    boost::asio::io_context io_;
};

} // namespace varnel_relay_test
