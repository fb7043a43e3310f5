/*
 * Drives the updater on one thread and ties it to the rest of the agent. operations_of turns the
 * shared parts into the callbacks through which the updater tests idleness, raises the hold,
 * publishes and restarts. run first settles a version that was just swapped in, while requests
 * wait in the channel. Then it loops: a request is served first, a staged release is retried next,
 * and otherwise an automatic check runs when due.
 */
#include "agent/update/thread.hpp"

#include "api/proof.hpp"
#include "common/descriptor.hpp"
#include "platform/logs/agent_log.hpp"
#include "prefs/prefs.hpp"
#include "relay/shared.hpp"

#include <cstring>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

namespace varnel_desktop::agent::update {
namespace {

using Status = relay::UpdateStatus;
using namespace std::chrono_literals;

// Connecting is the whole probe and nothing is sent; a stale socket file without a listener
// refuses the connection and gives false.
bool socket_answers(const std::filesystem::path& socket) {
    sockaddr_un address{};
    const std::string path = socket.string();
    // A path exactly as long as sun_path is refused too, since it leaves no room for the
    // terminating zero. The memcpy below doesn't copy one and relies on the zeroed address.
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    const varnel::Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

// The callbacks hold copies, not references to parts, and read config at each call, so a changed
// server address counts from the next test.
Operations operations_of(const ThreadParts& parts) {
    const auto shared = parts.shared;
    const auto config = parts.config;
    const auto idle = [shared, config] { return idle_now(*shared, config.get().server_url); };
    return Operations{
        .idle = idle,
        .hold_and_idle =
            [shared, idle] {
                // Raised before the test, so that work starting in between isn't missed; the
                // caller has to release it when the update doesn't go on.
                shared->updating.store(true, std::memory_order_release);
                return idle();
            },
        .release_hold = [shared] { shared->updating.store(false, std::memory_order_release); },
        .new_version_answers =
            [config, socket = parts.socket] {
                return socket_answers(socket) && api::proven_token(config.get().server_url).has_value();
            },
        .restart = [restarter = parts.restarter](
                       const std::filesystem::path& program) { restarter->restart(program); },
        .publish =
            [shared](relay::UpdateState state) {
                shared->update([&](relay::RelayState& published) { published.update = std::move(state); });
            },
        .automatic = [] { return prefs::Prefs::load().auto_update; },
        .sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
    };
}

// An unsupported copy says why at the start and at every request, and does nothing else.
[[noreturn]] void stay_unsupported(const upkeep::Unsupported& unsupported, ThreadParts& parts) {
    platform::logs::agent_log::line(fmt::format("update: {}", unsupported.text));
    const auto publish = [&] {
        parts.shared->update([&](relay::RelayState& published) {
            published.update =
                relay::UpdateState{.running = "", .status = Status{Status::Unsupported{unsupported.text}}};
        });
    };
    publish();
    for (;;) {
        if (parts.requests.next(std::chrono::hours(24))) {
            publish();
        }
    }
}

// How long the loop waits for a request before it wakes by itself.
std::chrono::milliseconds wait_of(const Updater& updater, bool checked) {
    const auto& timing = updater.timing();
    if (updater.has_staged()) {
        return timing.staged_retry;
    }
    // The time left until the first check, capped at idle_wait: with 60 s and 20 s, t = 30 s waits
    // 20 s and t = 50 s waits 10 s. A rest under a millisecond truncates to zero and waits
    // idle_wait instead.
    const auto t = std::chrono::steady_clock::now() - updater.loop_start();
    if (!checked && t < timing.first_check) {
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(timing.first_check - t);
        return rest > 0ms ? std::min<std::chrono::milliseconds>(rest, timing.idle_wait)
                          : std::chrono::milliseconds(timing.idle_wait);
    }
    return timing.idle_wait;
}

// Whether an automatic check is due: a day after the last one, or when the wall clock went back before it;
// without one, once the first minute is over.
bool check_due(const Updater& updater,
               const std::optional<std::chrono::system_clock::time_point>& last_check) {
    const auto& timing = updater.timing();
    if (last_check) {
        const auto now = std::chrono::system_clock::now();
        // With the clock set back, the difference is negative and would put the check off until
        // the old time came round again.
        return now < *last_check || now - *last_check >= timing.check_every;
    }
    return std::chrono::steady_clock::now() - updater.loop_start() >= timing.first_check;
}

} // namespace

void run(ThreadParts parts) {
    if (const auto* unsupported = std::get_if<upkeep::Unsupported>(&parts.start.channel.kind)) {
        stay_unsupported(*unsupported, parts);
    }
    Updater updater(std::get<upkeep::ReleaseChannel>(parts.start.channel.kind), std::move(parts.start.state),
                    *parts.start.checks, operations_of(parts));
    updater.publish(Status{Status::Idle{}});
    updater.clear_work();
    if (parts.start.watch_new_version) {
        updater.watch_new_version();
    }
    std::optional<std::chrono::system_clock::time_point> last_check;
    for (;;) {
        if (const auto request = parts.requests.next(wait_of(updater, last_check.has_value()))) {
            updater.check(*request == Request::install);
            last_check = std::chrono::system_clock::now();
        } else if (updater.has_staged()) {
            updater.try_install();
        } else {
            updater.clear_work();
            // The preference is read at each wake and last_check isn't touched while it's off, so
            // switching it on brings an overdue check at the next wake.
            if (check_due(updater, last_check) && prefs::Prefs::load().auto_update) {
                updater.check(false);
                last_check = std::chrono::system_clock::now();
            }
        }
    }
}

} // namespace varnel_desktop::agent::update
