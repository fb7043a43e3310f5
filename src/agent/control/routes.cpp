/*
 * Sorts commands by the type their variant holds: one kind is refused with a log line, some act at
 * once through the callbacks in Routes, and the rest are pushed on the relay queue. The callbacks
 * are called without a check, so they must be set, and `relay` must not be null.
 */
#include "agent/control/routes.hpp"

#include <type_traits>

namespace varnel_desktop::agent::control {

bool goes_to_relay(const relay::Command& command) {
    // These kinds have to match those that reach the last branch of route. A kind added to the
    // variant lands in that branch by itself, but gets false here until it is listed.
    return std::holds_alternative<relay::Command::StartPairing>(command.value) ||
           std::holds_alternative<relay::Command::CodesMatch>(command.value) ||
           std::holds_alternative<relay::Command::CancelPairing>(command.value) ||
           std::holds_alternative<relay::Command::DismissPairing>(command.value) ||
           std::holds_alternative<relay::Command::Remove>(command.value);
}

void route(const relay::Command& command, const Routes& routes, std::size_t bytes) {
    std::visit(
        [&](const auto& variant) {
            using Kind = std::decay_t<decltype(variant)>;
            // The branch is chosen at compile time for each kind.
            if constexpr (std::is_same_v<Kind, relay::Command::NotifyReply>) {
                routes.log("agent: refused NotifyReply from the control socket: only the agent sends it");
            } else if constexpr (std::is_same_v<Kind, relay::Command::ReloadPrefs>) {
                routes.apply.now();
            } else if constexpr (std::is_same_v<Kind, relay::Command::Quit>) {
                routes.quit();
            } else if constexpr (std::is_same_v<Kind, relay::Command::CheckForUpdates>) {
                routes.updater(UpdateRequest::check);
            } else if constexpr (std::is_same_v<Kind, relay::Command::InstallUpdate>) {
                routes.updater(UpdateRequest::install);
            } else {
                // Dropped without a word once the relay link has ended.
                [[maybe_unused]] const bool queued = routes.relay->push(command, bytes);
            }
        },
        command.value);
}

} // namespace varnel_desktop::agent::control
