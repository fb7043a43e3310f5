#pragma once
// The two forms of every agent answer: a compact line short enough for a watch screen, and the full response.
// Agents are asked to open their answer with a "Watch: " line; whatever they send, it is split the same way.

#include <string>
#include <string_view>

namespace varnel_server::hermes {

// What every agent is told about the form of its answer, whichever device the message came from: Hermes gets
// it as the system message of each chat, the local agents at the head of each prompt.
inline constexpr std::string_view reply_format_instruction =
    "Reply format: the first line must be \"Watch: \" followed by a compact, standalone answer of at most "
    "100 "
    "characters for an Apple Watch screen, whichever device the message came from. Then a blank line, then "
    "the "
    "full response. If the compact line says everything, the full response may simply repeat it.";
static_assert(reply_format_instruction.size() == 300);

struct ReplyForms {
    std::string compact;
    std::string full;
    bool operator==(const ReplyForms&) const = default;
};

// The "Watch:" line when the answer opens with one, else its first sentence or first line, as the compact
// form (clipped); the rest, or the whole answer, as the full form. Never fails.
ReplyForms split_reply(std::string_view answer);

// At most 120 user-perceived characters: a longer text keeps 119, loses trailing white space and ends in "…".
std::string clip(std::string_view text);

} // namespace varnel_server::hermes
