#pragma once
// The sentences a launch answers with, where more than one of its files uses them.

#include <string_view>

namespace varnel_server::captures::handoff::texts {

inline constexpr std::string_view attempt_changed =
    "The saved handoff changed or was deleted. Nothing new was launched.";
inline constexpr std::string_view nothing_launched = "Nothing was launched. ";

} // namespace varnel_server::captures::handoff::texts
