#pragma once
// A disk whose audio files' syncs wait until the test lets them go: every one, or only the first few. The
// syncs hold the gate themselves, so one still leaving it when the test ends touches nothing gone.

#include "server/captures/recording/syncing.hpp"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>

namespace slow_disk {

class SlowDisk {
public:
    explicit SlowDisk(int held = std::numeric_limits<int>::max()) : gate_(std::make_shared<Gate>(held)) {
        varnel_server::captures::recording::set_before_sync([gate = gate_] { gate->pass(); });
    }
    ~SlowDisk() {
        varnel_server::captures::recording::set_before_sync(nullptr);
        release();
    }
    SlowDisk(const SlowDisk&) = delete;
    SlowDisk& operator=(const SlowDisk&) = delete;

    // Waits until `n` syncs have begun; false when they still have not after a long while.
    bool began(int n) {
        std::unique_lock lock(gate_->mutex);
        return gate_->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate_->begun >= n; });
    }
    int begun() {
        const std::lock_guard lock(gate_->mutex);
        return gate_->begun;
    }
    void release() {
        {
            const std::lock_guard lock(gate_->mutex);
            gate_->open = true;
        }
        gate_->changed.notify_all();
    }

private:
    struct Gate {
        explicit Gate(int held) : held(held) {}
        void pass() {
            std::unique_lock lock(mutex);
            const int number = begun++;
            changed.notify_all();
            if (number < held) {
                changed.wait(lock, [this] { return open; });
            }
        }
        std::mutex mutex;
        std::condition_variable changed;
        const int held;
        int begun = 0;
        bool open = false;
    };
    std::shared_ptr<Gate> gate_;
};

} // namespace slow_disk
