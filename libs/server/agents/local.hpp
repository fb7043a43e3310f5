#pragma once
// The destination of the coding agents that run as programs on this computer: Claude Code ("claude") and
// Codex ("codex"). Every turn starts the agent's program afresh in the agents' workspace, hands it the
// message, waits for the answer and ends the program. The conversation goes on across turns through the
// agent's own session, whose reference comes back as the next turn's session to resume.

#include "server/worker_interfaces.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::agents {

// One local turn, from dispatch to answer.
inline constexpr std::chrono::seconds turn_limit{600};

// What a turn waits on besides its program: it keeps a wake-up that comes before the wait. Owned by the turn.
class StopNotifier;

// The running turn: it cannot be steered, and stopping it ends it as cancelled.
class LocalRun final : public traits::Run {
public:
    explicit LocalRun(std::weak_ptr<StopNotifier> notifier);

    // Always false: a running local turn takes no further text, which is dropped.
    [[nodiscard]] traits::Awaitable<traits::Outcome<bool>> steer(std::string message,
                                                                 traits::Source source) override;
    // Wakes the turn, if it still runs; may be called from any thread, any number of times.
    [[nodiscard]] traits::Awaitable<traits::Outcome<void>> stop() override;

private:
    // Weak, so that a handle kept after its turn holds nothing of the event loop.
    std::weak_ptr<StopNotifier> notifier_;
};

class Local final : public traits::Destination {
public:
    // `agent` is "claude" or "codex"; an empty model asks for the agent's default. `limit` bounds each turn
    // (tests shorten it).
    Local(std::filesystem::path bin, std::filesystem::path workspace, std::string agent, std::string model,
          std::chrono::milliseconds limit = turn_limit);

    std::string id() const override;
    // The conversation key is not used: the session to resume says which agent session goes on; when the
    // agent no longer has it, a new session starts with the hooks' fresh start. The approval hook is never
    // called, since these agents are never asked to wait for one.
    [[nodiscard]] traits::Awaitable<traits::Outcome<traits::Dispatched>>
    dispatch(std::string conversation, std::string message, std::optional<std::string> session,
             traits::Source source, traits::Hooks hooks) override;

private:
    // One run of the agent's program for the turn.
    [[nodiscard]] traits::Awaitable<traits::Outcome<traits::Dispatched>>
    drive(std::optional<std::string> session, std::string prompt, traits::Hooks hooks) const;
    // The turn: the session to resume, or a new one when the agent no longer has it.
    [[nodiscard]] traits::Awaitable<traits::Outcome<traits::Dispatched>>
    converse(std::string message, std::optional<std::string> session, traits::Source source,
             traits::Hooks hooks) const;

    std::filesystem::path bin_;
    std::filesystem::path workspace_;
    std::string agent_;
    std::string model_;
    std::chrono::milliseconds limit_;
};

// What the agent is given: the reply-format instruction, a blank line, then the message behind its source
// lines.
std::string prompt(const traits::Source& source, std::string_view message);

// The finished turn for the agent's session reference and reply (with no resolved model yet), or "Agent
// returned an empty reply".
[[nodiscard]] traits::Outcome<traits::Dispatched> answer(std::string reference, std::string_view reply);

} // namespace varnel_server::agents
