#pragma once
// The agent's `usage` thread: 120 s after the agent starts, one pass (pass.hpp), then one pass an hour after
// the end of each, for the life of the agent. Every pass blocks this thread only.

#include "agent/usage/pass.hpp"

#include <chrono>

namespace varnel_desktop::agent::usage {

struct Schedule {
    std::chrono::seconds first_wait{120};
    std::chrono::seconds between{3600};
};

// The thread's body; never returns.
[[noreturn]] void run(const Pass& pass, Schedule schedule = {});

} // namespace varnel_desktop::agent::usage
