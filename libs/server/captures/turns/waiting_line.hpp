#pragma once
// The waiting line: captures no agent could take are kept with the reply status `waiting` and sent again,
// one at a time on a back-off, all at once when their agent takes messages again, and those saved with no
// agent at all once one is connected.

#include "server/captures/error.hpp"
#include "server/captures/work.hpp"

#include <string_view>

namespace varnel_server::captures {

struct Core;
struct State;
} // namespace varnel_server::captures

namespace varnel_server::captures::turns {

class AgentPicker;
class HandOff;

class WaitingLine {
public:
    WaitingLine(Core& core, AgentPicker& agent_picker, HandOff& hand_off)
        : core_(core), agent_picker_(agent_picker), hand_off_(hand_off) {}

    // At start: tries the captures waiting for their agent again and sends those saved without one.
    void resume_waiting() const;
    void retry_waiting(State& state) const;
    void schedule_retry(State& state) const;
    // After every attempt to hand a capture to its agent.
    void settle_waiting(State& state, std::string_view id, Attempt outcome) const;
    // A job of the waiting line found nothing to send: the next waiting capture is tried.
    void retry_dropped(std::string_view id) const;
    [[nodiscard]] Result<void> send_waiting(State& state, std::string_view id) const;
    // Sends the captures saved with no agent, when an agent can now take them.
    void send_unconnected(State& state) const;
    void schedule_agent_check(State& state) const;

private:
    Core& core_;
    AgentPicker& agent_picker_;
    HandOff& hand_off_;
};

} // namespace varnel_server::captures::turns
