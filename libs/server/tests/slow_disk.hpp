#pragma once
// A disk whose syncs wait until the test lets them go: those of the audio files or those of the database's
// log; every one, or only the first few. The syncs hold the gate themselves, so one still leaving it when
// the test ends touches nothing gone.

#include "server/captures/syncing.hpp"

#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>

namespace slow_disk {

enum class Syncs { files, log };

class SlowDisk {
public:
    explicit SlowDisk(int held = std::numeric_limits<int>::max(), Syncs syncs = Syncs::files)
        : gate_(std::make_shared<Gate>(held)),
          set_hook_(syncs == Syncs::files ? varnel_server::captures::recording::set_before_sync
                                          : varnel_server::captures::recording::set_before_log_sync) {
        set_hook_([gate = gate_] { gate->pass(); });
    }
    ~SlowDisk() {
        set_hook_(nullptr);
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
    void (*set_hook_)(varnel_server::captures::recording::BeforeSync);
};

} // namespace slow_disk
