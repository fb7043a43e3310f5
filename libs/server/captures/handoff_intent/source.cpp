/*
 * Builds the trimmed copy of a thread that a brief is made from, by walking the captures in order
 * until it meets the command itself.
 */
#include "server/captures/handoff_intent/source.hpp"

#include "server/handoff/brief/brief.hpp"
#include "server/handoff/commands/context.hpp"

namespace varnel_server::captures::handoff_intent {

wire::Conversation source(const wire::Conversation& thread, std::string_view capture_id) {
    wire::Conversation copy = thread;
    // The title comes from the whole thread, not from the copy, whose captures are dropped next.
    copy.title = varnel_server::handoff::brief::title(thread);
    copy.captures.clear();
    for (const wire::Capture& capture : thread.captures) {
        if (capture.id == capture_id) {
            break;
        }
        if (auto context = varnel_server::handoff::commands::context_capture(capture)) {
            copy.captures.push_back(std::move(*context));
        }
    }
    return copy;
}

} // namespace varnel_server::captures::handoff_intent
