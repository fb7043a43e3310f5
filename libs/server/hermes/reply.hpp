#pragma once
// The two forms of every agent answer: a compact line short enough for a watch screen, and the full response.
// Agents are asked to open their answer with a "Watch: " line; whatever they send, it is split the same way.

#include <string>
#include <string_view>

namespace varnel_server::hermes {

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
