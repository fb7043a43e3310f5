#pragma once
// The event lines the speech helper writes on standard output: one compact JSON object per line.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_stt {

nlohmann::ordered_json progress_event(std::string_view phase);
nlohmann::ordered_json ready_event(std::string_view model);
nlohmann::ordered_json partial_event(std::string_view id, std::string_view text);
nlohmann::ordered_json final_event(std::string_view id, std::string_view text, long long ms);
// An error of one session, or of the helper itself when `id` is none.
nlohmann::ordered_json error_event(std::optional<std::string_view> id, std::string_view message);

// The event as one line, line feed included; nothing when it cannot be written as JSON.
std::optional<std::string> event_line(const nlohmann::ordered_json& event);

// Writes the event's line to standard output at once (the server reads it as it comes).
void write_event(const nlohmann::ordered_json& event);

} // namespace varnel_stt
