/*
 * Builds the live view of a running turn from its activity log, adding the approval it waits for
 * and the decision where there is one.
 */
#include "server/captures/work.hpp"

namespace varnel_server::captures {

wire::AgentActivity Work::activity(std::string_view capture_id) const {
    wire::AgentActivity shown;
    shown.capture_id = std::string(capture_id);
    shown.conversation_id = conversation_id;
    shown.steps = log.snapshot();
    shown.reply = activity::reply_text(log.text());
    if (pending) {
        shown.approval = pending->approval;
    }
    shown.decision = decision;
    return shown;
}

} // namespace varnel_server::captures
