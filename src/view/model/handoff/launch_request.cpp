/*
 * Checks an attempt's fields, encodes it, then checks the encoded size, so the body returned is
 * exactly the one that was measured.
 */
#include "view/model/handoff/launch_request.hpp"

#include "api-records/words.hpp"
#include "common/text.hpp"

#include <nlohmann/json.hpp>

namespace varnel_desktop::view::model::handoff {

std::string launch_body(std::string_view request_id, const Attempt& attempt) {
    // The ordered JSON type keeps insertion order; the plain one would sort the keys.
    nlohmann::ordered_json body{{"requestId", request_id},
                                {"projectId", attempt.project_id},
                                {"title", attempt.title},
                                {"prompt", attempt.prompt}};
    if (attempt.interaction_mode) {
        body["interactionMode"] = varnel_api_records::to_string(*attempt.interaction_mode);
    }
    if (attempt.source_revision) {
        body["sourceRevision"] = *attempt.source_revision;
    }
    // The inputs hold valid UTF-8; a stray byte from a saved attempt is written as U+FFFD, never thrown.
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<std::string, std::string> launch_request(std::string_view request_id, const Attempt& attempt) {
    // Trimming serves the emptiness test alone: surrounding spaces still count towards the length
    // and are sent as given.
    if (varnel::text::trim(attempt.title).empty() ||
        varnel::text::scalar_count(attempt.title) > longest_title) {
        return std::unexpected(std::string(title_text));
    }
    if (varnel::text::trim(attempt.prompt).empty() || attempt.prompt.size() > longest_brief) {
        return std::unexpected(std::string(brief_text));
    }
    std::string body = launch_body(request_id, attempt);
    // Escaping can push an accepted brief over this limit: 48,000 bytes of which 20,000 are line
    // breaks encode to at least 68,000, as each break takes two bytes.
    if (body.size() > largest_launch_body) {
        return std::unexpected(std::string(body_text));
    }
    return body;
}

} // namespace varnel_desktop::view::model::handoff
