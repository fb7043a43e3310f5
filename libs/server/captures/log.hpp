#pragma once
// The pipeline's log lines, all with the target `captures`: a capture's progress (INFO), what was not done
// and why (ERROR "{what}: {error}"), and a thread's progress (INFO). Each carries the short id of its capture
// or thread, so that one capture's life can be followed through the log. The user's words (typed text,
// transcripts, the agents' replies and steps, titles) never go in an INFO line: a line that has them says
// so at INFO without them, and gives them in a DEBUG line of its own.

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
// "{message}" at INFO, then "{message}: {words}" at DEBUG.
void log_capture_words(std::string_view id, std::string_view message, std::string_view words);
void log_conversation_words(std::string_view thread_id, std::string_view message, std::string_view words);

// The DEBUG span `capture` (target `captures`) under which one capture's work logs.
varnel::log::Span capture_span(std::string_view id);

} // namespace varnel_server::captures
