#pragma once
// What the desktop app needs of its client of the background agent: start it (the mirror of the agent's
// state and the thread that keeps the agent running), the mirrored state, and the full quit.

#include "relay/command.hpp"
#include "relay/relay_state.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnel_desktop::view::link {

class AgentLink {
public:
    virtual ~AgentLink() = default;
    // Starts following the agent; returns at once.
    virtual void start() = 0;
    // The agent's state as last published.
    virtual relay::RelayState state() const = 0;
    // Asks the agent to quit and waits until it has (bounded). Blocks: never called on the UI thread.
    // Answers why the agent may still run; none when it went, or none ran.
    [[nodiscard]] virtual std::optional<std::string> quit_agent() = 0;

    // Hands a command to the agent; dropped when there is none to take it.
    virtual void command(relay::Command) {}

    // Runs, on the UI thread, after every change of the mirrored state.
    void observe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

protected:
    void changed() const {
        for (const auto& observer : observers_) {
            observer();
        }
    }

private:
    std::vector<std::function<void()>> observers_;
};

// A build without the agent client: nothing is started, and a full quit finds no agent to stop.
class NoAgentLink final : public AgentLink {
public:
    void start() override {}
    relay::RelayState state() const override { return {}; }
    [[nodiscard]] std::optional<std::string> quit_agent() override { return std::nullopt; }
};

} // namespace varnel_desktop::view::link
