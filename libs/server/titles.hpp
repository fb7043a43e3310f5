#pragma once
// Thread titles: asked of the title helper program when there is one, made from the first message by a fixed
// heuristic otherwise. Every title passes through `clean_title`, so all have one shape: one line, no label,
// no surrounding quotes, no trailing punctuation, at most eight words, the first letter capitalised.

#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::titles {

// What the title helper reads: the first message and, when there is one, the first reply.
std::string helper_input(std::string_view first, std::optional<std::string_view> reply);

// The normal shape of a title, from a helper's answer or the heuristic's words.
std::string clean_title(std::string_view answer);

// A title from the first message alone: its first sentence without greetings, fillers and request lead-ins.
// Empty when the message holds nothing but white space, quotes and marks.
std::string heuristic_title(std::string_view first);

} // namespace varnel_server::titles
