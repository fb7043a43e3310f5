#pragma once
// One progress report of a running agent turn, sent by a destination through its turn's progress callback.

#include <string>
#include <variant>

namespace varnel_server::turn_progress {

// The agent started a tool; `detail` (possibly empty) describes the call.
struct ToolStarted {
    std::string tool;
    std::string detail;
    bool operator==(const ToolStarted&) const = default;
};

// The agent's tool finished, successfully or not; `tool` may be empty.
struct ToolFinished {
    std::string tool;
    bool failed = false;
    bool operator==(const ToolFinished&) const = default;
};

// A remark of the agent's, shown as a step.
struct Note {
    std::string text;
    bool operator==(const Note&) const = default;
};

// The next piece of the reply being written.
struct Text {
    std::string delta;
    bool operator==(const Text&) const = default;
};

// An approval the agent asked for was refused on the agent's side.
struct Denied {
    std::string what;
    bool operator==(const Denied&) const = default;
};

using Progress = std::variant<ToolStarted, ToolFinished, Note, Text, Denied>;

} // namespace varnel_server::turn_progress
