/*
 * Ties a saved draft to the thread it was made from and a launch to the capture that asked for it.
 * Both checks work on the captures as they stand now: intent_current compares the context
 * fingerprint and the capture that began the draft, authorizes_capture the one recorded for the
 * launch.
 */
#include "server/handoff/commands/intent_checks.hpp"

#include "server/handoff/commands/authorization.hpp"
#include "server/handoff/commands/command.hpp"
#include "server/handoff/commands/context.hpp"

#include <algorithm>

namespace varnel_server::handoff::commands {

namespace {

// Stricter than current_for_recovery: a reply that a restart cut off does not count here.
bool answered_or_pending(const wire::Capture& capture) {
    return capture.reply_status == wire::ReplyStatus::pending ||
           capture.reply_status == wire::ReplyStatus::done;
}

} // namespace

bool intent_current(const wire::Conversation& thread, const Intent& intent) {
    if (context_fingerprint(thread) != intent.source_fingerprint) {
        return false;
    }
    if (!intent.start) {
        return true;
    }
    return std::ranges::any_of(thread.captures, [&](const wire::Capture& capture) {
        return start::same_capture(intent.start->original, capture) && answered_or_pending(capture);
    });
}

} // namespace varnel_server::handoff::commands

namespace varnel_server::handoff::commands::start {

// A spoken confirmation is enough by itself, without looking at the draft. Otherwise the draft,
// the request and the recorded capture must all agree, and the capture must still read as a start
// or a choice; "confirm t3 handoff?" reads as a question and so passes neither way.
bool authorizes_capture(const wire::Capture& capture, const Request& request,
                        const std::optional<Intent>& intent) {
    const auto read = command(command_text(capture));
    if (read && std::holds_alternative<command_kind::Confirm>(*read)) {
        return true;
    }
    if (!intent || intent->request != request || request.interaction_mode != InteractionMode::work ||
        !intent->start || !intent->start->launch || !same_capture(*intent->start->launch, capture) ||
        !answered_or_pending(capture) || !read) {
        return false;
    }
    return std::holds_alternative<command_kind::Start>(*read) ||
           std::holds_alternative<command_kind::ChooseTarget>(*read) ||
           std::holds_alternative<command_kind::ChooseProject>(*read);
}

} // namespace varnel_server::handoff::commands::start
