#pragma once
// Start-work requests: one message that both describes a coding task and asks for it to be launched in T3
// Code at once, such as "Fix the login redirect. Launch this task in T3 Code and start work now." Such a
// message authorizes a launch on its own, so only one exact sentence shape is accepted, and a message that
// negates, hedges, quotes, reports or asks is refused; a near miss needs clarification and is never guessed.

#include "server/handoff/records.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varnel_server::handoff::commands::start {

// Which configured target a request names: any T3 target, the one on this computer, or one by name.
struct AnyTarget {
    bool operator==(const AnyTarget&) const = default;
};
struct LocalTarget {
    bool operator==(const LocalTarget&) const = default;
};
struct NamedTarget {
    std::string name; // in normal form, never empty
    bool operator==(const NamedTarget&) const = default;
};
using StartTarget = std::variant<AnyTarget, LocalTarget, NamedTarget>;

// A start-work request as a message carried it; never stored.
struct StartCommand {
    // The task written before the launch wording, trimmed, keeping its final "." or "!"; empty when the
    // message holds the launch wording alone.
    std::string inline_task;
    // The project named after " for project " or " in project ", in normal form.
    std::optional<std::string> requested_project;
    StartTarget target;

    bool operator==(const StartCommand&) const = default;
};

// The start-work request in the message, or none.
std::optional<StartCommand> parse(std::string_view message);
// Whether the message holds a start-work attempt aimed at a T3 destination (asked when `parse` found none).
bool needs_clarification(std::string_view message);
// Whether a destination, less any project it names, says "t3" as a word.
bool is_t3_destination(std::string_view destination);

// Copies of the identities the target names, in order.
std::vector<Identity> target_matches(const StartTarget& target, const std::vector<Identity>& identities);
// A copy of the project a choice (in normal form) picks by position or by name.
std::optional<Project> project_choice(std::string_view choice, const std::vector<Project>& projects);

} // namespace varnel_server::handoff::commands::start
