#pragma once
// The line channel to a Codex app server: requests, responses and notifications as one JSON object per line
// on the program's standard input and output. One channel per started program; dropping it kills the
// program. Requests go out one at a time, with ids 1, 2, 3 and so on.

#include "common/json_reader.hpp"
#include "server/agents/command.hpp"
#include "server/agents/line_reader.hpp"
#include "server/worker_interfaces.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace varnel_server::agents {

inline constexpr std::size_t codex_line_limit = 8388608; // one line with its line feed

class Rpc {
public:
    // What becomes of the agent's notifications that arrive while a call waits for its response.
    enum class Early {
        dropped,
        kept, // handed out by `read`, in order, before anything read later
    };

    // "codex app-server" started in the workspace and initialized, or why not.
    [[nodiscard]] static traits::Awaitable<traits::Outcome<std::unique_ptr<Rpc>>>
    start(std::filesystem::path executable, std::filesystem::path workspace);

    Rpc(const Rpc&) = delete;
    Rpc& operator=(const Rpc&) = delete;

    // The response's result (null when it has none), or its error message. The agent's own requests that
    // arrive meanwhile are refused.
    [[nodiscard]] traits::Awaitable<traits::Outcome<varnel::json::Value>>
    call(std::string method, nlohmann::ordered_json params, Early early = Early::dropped);
    // The next message from the agent.
    [[nodiscard]] traits::Awaitable<traits::Outcome<varnel::json::Value>> read();
    // One message, as one compact line.
    [[nodiscard]] traits::Awaitable<traits::Outcome<void>> write(const nlohmann::ordered_json& message);
    // Refuses the message when it is a request of the agent's (it has a "method" and an "id"); writes
    // nothing for any other message.
    [[nodiscard]] traits::Awaitable<traits::Outcome<void>> reject_request(const varnel::json::Value& message);

private:
    explicit Rpc(AgentProcess child);

    [[nodiscard]] traits::Awaitable<traits::Outcome<varnel::json::Value>> receive();
    // Why the program stopped talking, in its own words when it left any on its error output, else
    // `otherwise`.
    traits::Awaitable<std::string> closed_reason(std::string otherwise);
    // The ended program's exit status, or nothing when it is still running a moment later.
    traits::Awaitable<std::optional<int>> exit_status();

    AgentProcess child_;
    LineReader reader_;
    std::uint64_t next_id_ = 0;
    std::deque<varnel::json::Value> kept_;
};

// The value as nlohmann's tree, numbers exactly as written and members in their order.
nlohmann::ordered_json written(const varnel::json::Value& value);

} // namespace varnel_server::agents
