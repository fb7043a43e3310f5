/*
 * Writes the pipeline's log lines through one helper, which shortens the id and drops lines whose
 * level is off. The functions differ in level and in whether the id is logged as a capture or a
 * conversation. Those that take the user's words send them in a second line, at DEBUG only.
 */
#include "server/captures/log.hpp"

#include "common/log.hpp"
#include "server/captures/ids.hpp"

#include <fmt/format.h>

namespace varnel_server::captures {
namespace log = varnel::log;

namespace {

void write(log::Level level, std::string_view field, std::string_view id, std::string_view message) {
    if (!log::enabled(level, log_target)) {
        return;
    }
    log::event(level, log_target, {}, {log::field(std::string(field), short_id(id))}, message);
}

} // namespace

void log_capture(std::string_view id, std::string_view message) {
    write(log::Level::info, "capture", id, message);
}

void log_debug(std::string_view id, std::string_view message) {
    write(log::Level::debug, "capture", id, message);
}

void log_failure(std::string_view id, std::string_view what, std::string_view error) {
    // Checked here as well as in `write`, so that the text is not formatted for a line nobody
    // logs.
    if (log::enabled(log::Level::error, log_target)) {
        write(log::Level::error, "capture", id, fmt::format("{}: {}", what, error));
    }
}

void log_conversation(std::string_view thread_id, std::string_view message) {
    write(log::Level::info, "conversation", thread_id, message);
}

void log_capture_words(std::string_view id, std::string_view message, std::string_view words) {
    write(log::Level::info, "capture", id, message);
    // The INFO line above has gone out without the words; they are joined to the message only once
    // DEBUG is known to be on.
    if (log::enabled(log::Level::debug, log_target)) {
        write(log::Level::debug, "capture", id, fmt::format("{}: {}", message, words));
    }
}

void log_conversation_words(std::string_view thread_id, std::string_view message, std::string_view words) {
    write(log::Level::info, "conversation", thread_id, message);
    if (log::enabled(log::Level::debug, log_target)) {
        write(log::Level::debug, "conversation", thread_id, fmt::format("{}: {}", message, words));
    }
}

// Takes the same short id under the same field name as the capture lines, so both can be matched.
varnel::log::Span capture_span(std::string_view id) {
    return varnel::log::Span::open(varnel::log::Level::debug, "captures",
                                   {varnel::log::field("capture", short_id(id))});
}

} // namespace varnel_server::captures
