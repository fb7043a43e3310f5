#pragma once
// The waiting line's own state: the one waiting capture being sent again, what it showed while it waited, and
// the timers of the next retry and of the next look for a connected agent.

#include "server/captures/delayed.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace varnel_server::captures {

struct Waiting {
    std::optional<std::string> sending; // the waiting capture being sent again right now
    std::optional<std::string> reply;   // its reply while it waited, put back when the attempt fails
    std::optional<std::string> reply_compact;
    bool agent_check = false;  // a look for a connected agent is scheduled
    std::uint64_t retries = 0; // retries scheduled since the line was last empty or released
    std::optional<Delayed> retry;
};

} // namespace varnel_server::captures
