#pragma once
// The system as keep-awake sees it, in the test's hands: two clocks moved on by the test (sleeping moves only
// the wall clock), a power source switched by the test, holds that count themselves while they live or a
// refusal, and the log lines. Safe to use from the task's thread and the test's.

#include "agent/awake/layers.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace awake_test {

namespace awake = varnel_desktop::agent::awake;

class FakeSystem {
    template <class F> auto locked(F&& f) const {
        const std::scoped_lock lock(mutex_);
        return f();
    }

public:
    awake::Layers layers(std::chrono::milliseconds tick = std::chrono::seconds(10)) {
        return {
            .monotonic = [this] { return locked([&] { return monotonic_; }); },
            .wall = [this] { return locked([&] { return wall_; }); },
            .on_mains =
                [this] {
                    ++looks_;
                    return mains_.load();
                },
            .take = [this]() -> std::expected<std::unique_ptr<awake::Hold>, std::string> {
                ++takes_;
                if (refuse_) {
                    return std::unexpected(std::string(refusal));
                }
                return std::make_unique<CountedHold>(holds_);
            },
            .log = [this](std::string_view line) { locked([&] { log_.emplace_back(line); }); },
            .tick = tick,
        };
    }

    static constexpr std::string_view refusal = "logind: Permission denied; systemd-inhibit: Access denied";

    // Both clocks move on by `awake`; the wall clock moves on by `asleep` besides.
    void pass_time(std::chrono::nanoseconds awake, std::chrono::nanoseconds asleep = {}) {
        locked([&] {
            monotonic_ += awake;
            wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(awake + asleep);
        });
    }
    void set_wall(std::chrono::system_clock::time_point wall) {
        locked([&] { wall_ = wall; });
    }
    void plug(bool mains) { mains_ = mains; }
    void refuse(bool refusing) { refuse_ = refusing; }

    int holds() const { return holds_->load(); }
    int takes() const { return takes_.load(); }
    // How many passes asked for the power source.
    int looks() const { return looks_.load(); }
    std::vector<std::string> log() const {
        return locked([&] { return log_; });
    }

private:
    struct CountedHold final : awake::Hold {
        explicit CountedHold(std::shared_ptr<std::atomic<int>> counter) : count(std::move(counter)) {
            ++*count;
        }
        ~CountedHold() override { --*count; }
        CountedHold(const CountedHold&) = delete;
        CountedHold& operator=(const CountedHold&) = delete;
        std::shared_ptr<std::atomic<int>> count;
    };

    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point monotonic_{std::chrono::hours(100)};
    // 2026-03-10 09:00:00 UTC
    std::chrono::system_clock::time_point wall_ =
        std::chrono::sys_days(std::chrono::year(2026) / 3 / 10) + std::chrono::hours(9);
    std::vector<std::string> log_;
    std::atomic<bool> mains_{true};
    std::atomic<bool> refuse_{false};
    std::atomic<int> takes_{0};
    std::atomic<int> looks_{0};
    std::shared_ptr<std::atomic<int>> holds_ = std::make_shared<std::atomic<int>>(0);
};

} // namespace awake_test
