/*
 * Freezes the capture behind a start-work step and later compares it with what the thread holds.
 * The comparison covers the wording, the status and the destination; the reply's state is judged
 * separately, by the caller or by current_for_recovery.
 */
#include "server/handoff/commands/authorization.hpp"

#include "server/handoff/commands/command.hpp"

#include <algorithm>

namespace varnel_server::handoff::commands::start {

// A missing transcript is stored as empty, but same_capture demands one that is present, so such a
// record matches no capture later.
Authorization from_capture(const wire::Capture& capture) {
    return Authorization{.capture_id = capture.id,
                         .transcript = capture.transcript.value_or(""),
                         .raw_transcript = capture.raw_transcript};
}

bool same_capture(const Authorization& authorization, const wire::Capture& capture) {
    return capture.id == authorization.capture_id && capture.transcript &&
           *capture.transcript == authorization.transcript &&
           capture.raw_transcript == authorization.raw_transcript &&
           capture.status == wire::CaptureStatus::done && capture.destination == handoff_destination;
}

bool current_for_recovery(const Authorization& authorization, const wire::Conversation& thread) {
    return std::ranges::any_of(thread.captures, [&](const wire::Capture& capture) {
        if (!same_capture(authorization, capture)) {
            return false;
        }
        // A failed reply counts only with the exact restart text; any other failure rules recovery
        // out.
        return capture.reply_status == wire::ReplyStatus::pending ||
               capture.reply_status == wire::ReplyStatus::done ||
               (capture.reply_status == wire::ReplyStatus::failed && capture.reply == restart_reply);
    });
}

} // namespace varnel_server::handoff::commands::start
