#pragma once
// Typed messages: stored as a finished capture of their thread and queued for its agent. Once stored, a
// message is never refused: a later failure shows on its reply.

#include "server/captures/arrival.hpp"
#include "server/captures/error.hpp"
#include "server/captures/turns/hand_off.hpp"
#include "server/captures/wording/titling.hpp"
#include "server/wire.hpp"
#include "server/worker_interfaces.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::captures {

struct Core;
struct State;
} // namespace varnel_server::captures

namespace varnel_server::captures::intake {

class TypedMessages {
public:
    TypedMessages(Core& core, turns::HandOff& hand_off, wording::Titling& titling)
        : core_(core), hand_off_(hand_off), titling_(titling) {}

    // A typed message, stored as a finished capture of its thread and queued for it.
    [[nodiscard]] Result<wire::Capture> add_text_from(std::string_view text, std::string_view device,
                                                      const std::optional<std::string>& thread_id,
                                                      const std::optional<Arrival>& arrival,
                                                      const std::optional<traits::Location>& location) const;

private:
    // Everything after the message is stored: its place, arrival, text and thread, marked for its agent.
    [[nodiscard]] Result<void> complete(State& state, std::string_view id, std::string_view text,
                                        std::string_view device, const std::optional<std::string>& thread_id,
                                        const std::optional<Arrival>& arrival,
                                        const std::optional<traits::Location>& location) const;

    Core& core_;
    turns::HandOff& hand_off_;
    wording::Titling& titling_;
};

} // namespace varnel_server::captures::intake
