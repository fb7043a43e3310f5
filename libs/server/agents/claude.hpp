#pragma once
// The Claude Code driver of the local agents: one turn of `claude -p` with JSON output, and the discovery of
// its models (a sign-in check, then the model catalog of its streaming control protocol).

#include "server/model.hpp"
#include "server/worker_interfaces.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::agents {

inline constexpr std::size_t claude_output_limit = 8388608; // a turn's whole output
inline constexpr std::size_t sign_in_output_limit = 65536;
inline constexpr std::size_t discovery_line_limit = 8388608;

// One turn: the prompt on standard input, the session id, reply and models used read from the JSON printed.
// An empty model keeps the agent's default; a session to resume continues that conversation. A turn that
// prints no usable answer fails with the program's own last line of error output, when it wrote one.
[[nodiscard]] traits::Awaitable<traits::Outcome<traits::Dispatched>>
claude_turn(std::filesystem::path executable, std::filesystem::path workspace, std::string model,
            std::optional<std::string> resume, std::string prompt, traits::Hooks hooks);

// Whether a turn's error says that the session to resume is gone: the program no longer has it.
bool claude_session_lost(std::string_view error);

// The models Claude Code offers, in its order (its default with the empty id), or why they cannot be listed.
// Unbounded in time: the caller bounds it, and dropping it kills the program.
[[nodiscard]] traits::Awaitable<traits::Outcome<std::vector<Model>>>
claude_models(std::filesystem::path executable, std::filesystem::path workspace);

} // namespace varnel_server::agents
