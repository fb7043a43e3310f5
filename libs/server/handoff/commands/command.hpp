#pragma once
// The handoff commands a user speaks or types as ordinary messages of a thread ("hand off to T3 Code",
// "use handoff project 2", "confirm T3 handoff", "cancel handoff"), read from a message's text. The pipeline
// asks this of every finished capture, so a text that is no command comes out as none, quickly.

#include "server/handoff/commands/start_command.hpp"
#include "server/wire.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace varnel_server::handoff::commands {

// The destination the pipeline gives a capture that it handles as a handoff command.
inline constexpr std::string_view handoff_destination = "handoff";

namespace command_kind {
// Prepare a handoff of this thread for review.
struct Begin {
    bool operator==(const Begin&) const = default;
};
// Prepare and launch at once.
struct Start {
    start::StartCommand request;
    bool operator==(const Start&) const = default;
};
// A start-work attempt whose wording could not be accepted.
struct Clarify {
    bool operator==(const Clarify&) const = default;
};
// A confirmation or a choice asked as a question.
struct Question {
    bool operator==(const Question&) const = default;
};
struct ChooseTarget {
    std::string name; // in normal form
    bool operator==(const ChooseTarget&) const = default;
};
struct ChooseProject {
    std::string choice; // a name or a number, in normal form
    bool operator==(const ChooseProject&) const = default;
};
struct Confirm {
    bool operator==(const Confirm&) const = default;
};
struct Cancel {
    bool operator==(const Cancel&) const = default;
};
// A handoff to Claude Code or Codex, which is not offered.
struct Unsupported {
    bool operator==(const Unsupported&) const = default;
};
} // namespace command_kind

using Command = std::variant<command_kind::Begin, command_kind::Start, command_kind::Clarify,
                             command_kind::Question, command_kind::ChooseTarget, command_kind::ChooseProject,
                             command_kind::Confirm, command_kind::Cancel, command_kind::Unsupported>;

// The message as a handoff command, or none when it is a message for the thread's agent.
std::optional<Command> command(std::string_view message);

// What commands are read from: the words as transcribed (the raw transcript), else the transcript, else
// nothing.
std::string_view command_text(const wire::Capture& capture);

} // namespace varnel_server::handoff::commands
