/*
 * Fixed answers held as views over string literals, so they stay valid for the whole run and can
 * be passed around without owning a copy.
 */
#pragma once
// The sentences a launch and its checks answer with, where more than one of their files uses them.

#include <string_view>

namespace varnel_server::captures::handoff::texts {

inline constexpr std::string_view attempt_changed =
    "The saved handoff changed or was deleted. Nothing new was launched.";
// Ends in a space because another sentence is meant to follow it; the other texts here stand on
// their own.
inline constexpr std::string_view nothing_launched = "Nothing was launched. ";
inline constexpr std::string_view retired =
    "This thread was deleted and restored. Start a new thread to hand it off safely.";
inline constexpr std::string_view confirmation_changed =
    "The handoff confirmation was canceled or changed. Nothing new was launched.";
inline constexpr std::string_view prepare_again =
    "Prepare and select the handoff project again before confirming.";
inline constexpr std::string_view brief_changed = "The handoff brief or conversation changed. Say \u201chand "
                                                  "off to T3 Code\u201d again to review the updated "
                                                  "context. Nothing was launched.";

} // namespace varnel_server::captures::handoff::texts
