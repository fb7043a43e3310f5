#pragma once
// The agent and model chosen for a thread, or as the default for new threads.

#include <string>

namespace varnel_server::agents {

struct Selection {
    std::string agent;
    std::string model;
    bool operator==(const Selection&) const = default;
};

} // namespace varnel_server::agents
