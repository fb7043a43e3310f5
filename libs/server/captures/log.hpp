#pragma once
// The pipeline's log lines, all with the target `captures`: a capture's progress (INFO), what was not done
// and why (ERROR "{what}: {error}"), and a thread's progress (INFO). Each carries the short id of its capture
// or thread, so that one capture's life can be followed through the log.

#include "common/log.hpp"
#include "server/captures/ids.hpp"

#include <string_view>

namespace varnel_server::captures {

inline constexpr std::string_view log_target = "captures";

void log_capture(std::string_view id, std::string_view message);
// The DEBUG form of a capture line.
void log_debug(std::string_view id, std::string_view message);
void log_failure(std::string_view id, std::string_view what, std::string_view error);
void log_conversation(std::string_view thread_id, std::string_view message);

// The DEBUG span `capture` (target `captures`) under which one capture's work logs.
varnel::log::Span capture_span(std::string_view id);

} // namespace varnel_server::captures
