/*
 * Checks the request id first, then the project, the title and the brief, and returns at the first
 * failure, so the user sees one message at a time.
 */
#include "server/handoff/request_check.hpp"

#include "common/text.hpp"
#include "server/handoff/project_id.hpp"

namespace varnel_server::handoff {

std::expected<void, std::string> validate(const Request& request, std::string_view thread_request_id) {
    if (request.request_id != thread_request_id) {
        return std::unexpected("Use this thread's handoff request ID. Refresh the handoff panel.");
    }
    if (!valid_project_id(request.project_id)) {
        return std::unexpected("Choose a registered T3 project.");
    }
    // The title is counted in characters and the brief in bytes: 200 letters "é" fit the title,
    // while 24,000 of them fill the brief.
    if (varnel::text::trim(request.title).empty() ||
        varnel::text::scalar_count(request.title) > max_title_characters) {
        return std::unexpected("The title must contain 1 to 200 characters.");
    }
    if (varnel::text::trim(request.prompt).empty() || request.prompt.size() > max_prompt_bytes) {
        return std::unexpected("The brief must contain 1 to 48,000 UTF-8 bytes.");
    }
    return {};
}

} // namespace varnel_server::handoff
