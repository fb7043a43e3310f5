#pragma once
// What the desktop app needs of its client of the background agent: start it (the mirror of the agent's
// state and the thread that keeps the agent running), the mirrored state, and the full quit.

#include "records/relay_state.hpp"

namespace varnel_desktop::view {

class AgentLink {
public:
    virtual ~AgentLink() = default;
    // Starts following the agent; returns at once.
    virtual void start() = 0;
    // The agent's state as last published.
    virtual relay::RelayState state() const = 0;
    // Asks the agent to quit and waits until it has (bounded). Blocks: never called on the UI thread.
    virtual void quit_agent() = 0;
};

// A build without the agent client: nothing is started, and a full quit finds no agent to stop.
class NoAgentLink final : public AgentLink {
public:
    void start() override {}
    relay::RelayState state() const override { return {}; }
    void quit_agent() override {}
};

} // namespace varnel_desktop::view
