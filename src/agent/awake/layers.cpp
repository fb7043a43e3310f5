/*
 * Binds the keep-awake layers to the running system, wrapping the platform's inhibitor in a Hold
 * so that the keeper can own and drop it without knowing its type.
 */
#include "agent/awake/layers.hpp"

#include "platform/logs/agent_log.hpp"
#include "platform/session/mains_power.hpp"
#include "platform/session/sleep_inhibitor.hpp"

namespace varnel_desktop::agent::awake {
namespace {

constexpr std::string_view why = "Keeping the computer reachable for your watch and iPhone";

// Owns the inhibitor; deleting it through Hold's virtual destructor destroys the inhibitor too.
struct InhibitorHold final : Hold {
    explicit InhibitorHold(platform::session::SleepInhibitor held) : inhibitor(std::move(held)) {}
    platform::session::SleepInhibitor inhibitor;
};

} // namespace

Layers Layers::system() {
    // The tick isn't named here, so it keeps its default of 10 s.
    return {
        .monotonic = [] { return std::chrono::steady_clock::now(); },
        .wall = [] { return std::chrono::system_clock::now(); },
        .on_mains = [] { return platform::session::on_mains_power(); },
        .take = []() -> std::expected<std::unique_ptr<Hold>, std::string> {
            auto taken = platform::session::SleepInhibitor::take({}, why);
            if (!taken) {
                return std::unexpected(std::move(taken.error()));
            }
            return std::make_unique<InhibitorHold>(std::move(*taken));
        },
        .log = [](std::string_view line) { platform::logs::agent_log::line(line); },
    };
}

} // namespace varnel_desktop::agent::awake
