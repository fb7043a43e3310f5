/*
 * Builds the protocol's events as JSON objects and writes them as lines. The ordered type keeps
 * the keys as inserted, so "t" comes first.
 */
#include "helpers/stt/events.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace varnel_stt {

using nlohmann::ordered_json;

ordered_json progress_event(std::string_view phase) {
    return {{"t", "progress"}, {"phase", phase}};
}

ordered_json ready_event(std::string_view model) {
    return {{"t", "ready"}, {"model", model}};
}

ordered_json partial_event(std::string_view id, std::string_view text) {
    return {{"t", "partial"}, {"id", id}, {"text", text}};
}

ordered_json final_event(std::string_view id, std::string_view text, long long ms) {
    return {{"t", "final"}, {"id", id}, {"text", text}, {"ms", ms}};
}

// Without an id the key is left out altogether rather than written as null.
ordered_json error_event(std::optional<std::string_view> id, std::string_view message) {
    ordered_json event = {{"t", "error"}};
    if (id) {
        event["id"] = *id;
    }
    event["message"] = message;
    return event;
}

// dump throws a type_error on invalid UTF-8; write_event then writes nothing for that event.
std::optional<std::string> event_line(const ordered_json& event) {
    try {
        return event.dump() + "\n";
    } catch (const ordered_json::type_error&) {
        return std::nullopt; // text that is not UTF-8
    }
}

void write_event(const ordered_json& event) {
    if (const auto line = event_line(event)) {
        std::fwrite(line->data(), 1, line->size(), stdout);
        // Standard output is usually block-buffered on a pipe, so without the flush a line could
        // wait there.
        std::fflush(stdout);
    }
}

} // namespace varnel_stt
