#pragma once
// The connecting side of `agent.sock`, for the desktop app and for an agent that checks whether another one
// already answers.

#include "common/descriptor.hpp"

#include <filesystem>
#include <optional>

namespace varnel_desktop::agent::control {

// A connection to the socket at `path` (close-on-exec); none when nothing listens there, there is no file,
// or the path is too long for a socket address.
[[nodiscard]] std::optional<varnel::Descriptor> connect_to_agent(const std::filesystem::path& path);

} // namespace varnel_desktop::agent::control
