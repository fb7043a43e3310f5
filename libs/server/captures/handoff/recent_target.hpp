#pragma once
// The target of the last handoff, one for the whole server: kept in the handoff preferences row, and
// reported back only while it is still a target (Copy Markdown, or a named connection the registry holds).
// The registry is asked outside the state lock, so a connection removed in between is remembered, and is
// then reported as none.

#include "server/captures/captures.hpp"
#include "server/captures/error.hpp"

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::captures::handoff {

inline constexpr std::string_view target_unavailable =
    "This handoff target is no longer available. Choose a target again.";

// The remembered target id while it is still a target; none too when the registry cannot tell.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<std::string>>>
recent_handoff_target(Captures captures);

// Remembers the id exactly as given. Refused unless it is Copy Markdown or a configured connection; the
// registry's own failure is an upstream error.
[[nodiscard]] boost::asio::awaitable<Result<void>> remember_handoff_target(Captures captures,
                                                                           std::string target_id);

} // namespace varnel_server::captures::handoff
