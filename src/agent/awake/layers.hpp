#pragma once
// What keep-awake needs of the system, each part replaceable in tests: a clock that stands still while the
// computer sleeps and one that doesn't, whether mains power is there, a way to hold the computer awake, the
// log, and the time between passes.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace varnel_desktop::agent::awake {

// One hold on the computer's sleep; dropping it lets the computer sleep again.
struct Hold {
    virtual ~Hold() = default;
};

struct Layers {
    std::function<std::chrono::steady_clock::time_point()> monotonic;
    std::function<std::chrono::system_clock::time_point()> wall;
    std::function<bool()> on_mains;
    // A new hold, or why there is none.
    std::function<std::expected<std::unique_ptr<Hold>, std::string>()> take;
    std::function<void(std::string_view line)> log;
    std::chrono::milliseconds tick{10000};

    // CLOCK_MONOTONIC and the system clock, the kernel's power supplies, a logind inhibitor lock (or
    // `systemd-inhibit`) and the agent's log.
    static Layers system();
};

} // namespace varnel_desktop::agent::awake
