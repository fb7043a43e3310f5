#pragma once
// The Codex driver of the local agents, over its app server: one turn of a Codex thread, and the discovery
// of its models.

#include "server/model.hpp"
#include "server/worker_interfaces.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::agents {

inline constexpr std::size_t codex_reply_limit = 8388608;

// One turn: a new thread, or the thread to resume, then the prompt as one turn of it. The reply is the
// agent's final answer, its commentary and commands are steps; the thread id is the turn's session
// reference. The agent's requests
// for approval are refused.
[[nodiscard]] traits::Awaitable<traits::Outcome<traits::Dispatched>>
codex_turn(std::filesystem::path executable, std::filesystem::path workspace, std::string model,
           std::optional<std::string> resume, std::string prompt, traits::Hooks hooks);

// Whether a turn's error says that the thread to resume is gone: Codex no longer has it.
bool codex_thread_lost(std::string_view error);

// The models Codex offers, in its order across all catalog pages, headed by its configured default when
// it has one, or why they cannot be listed. Unbounded in time: the caller bounds it, and dropping it kills
// the program.
[[nodiscard]] traits::Awaitable<traits::Outcome<std::vector<Model>>>
codex_models(std::filesystem::path executable, std::filesystem::path workspace);

} // namespace varnel_server::agents
