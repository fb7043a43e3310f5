/*
 * Decides from stored captures, the saved command draft and the live state whether a thread may be
 * handed off, without changing any of them. Store failures pass through as errors, while a refused
 * handoff becomes a conflict carrying a text for the user. Confirmation is checked in two stages:
 * the confirming capture must authorize the request on every launch, and a first launch must also
 * match the draft and the current conversation. The busy check works on a capture list its caller
 * supplies, so the caller can leave captures out beforehand.
 */
#include "server/captures/handoff/preconditions.hpp"

#include "server/captures/state.hpp"
#include "server/captures/stored.hpp"
#include "server/handoff/commands/authorization.hpp"
#include "server/handoff/commands/command.hpp"
#include "server/handoff/commands/context.hpp"
#include "server/handoff/commands/intent_checks.hpp"
#include "server/handoff/tables/handoff_tables.hpp"

#include <algorithm>
#include <string>

namespace varnel_server::captures::handoff {
namespace {

namespace commands = varnel_server::handoff::commands;
namespace tables = varnel_server::handoff::tables;

Error conflict(std::string_view text) {
    return Error::with_message(Error::Kind::conflict, std::string(text));
}

bool busy_capture(const wire::Capture& capture) {
    return capture.status == wire::CaptureStatus::recording ||
           capture.status == wire::CaptureStatus::finalizing ||
           capture.reply_status == wire::ReplyStatus::pending ||
           capture.reply_status == wire::ReplyStatus::waiting;
}

bool replied_or_waiting(const wire::Capture& capture) {
    return capture.reply_status == wire::ReplyStatus::pending ||
           capture.reply_status == wire::ReplyStatus::done;
}

// The saved draft still launches exactly this request, from the conversation as it is now.
bool draft_confirms(const commands::Intent& intent, const varnel_server::handoff::Request& request,
                    const wire::Conversation& thread) {
    if (intent.selected_project_id != request.project_id || intent.request != request) {
        return false;
    }
    // Any difference between the conversation's present fingerprint and the one kept with the
    // draft refuses it, even when the request itself is identical.
    if (commands::context_fingerprint(thread) != intent.source_fingerprint) {
        return false;
    }
    // A draft without a start is settled by the checks above. One with a start also needs its
    // original capture to be in the thread still, with a reply pending or done, and no review
    // outstanding.
    if (!intent.start) {
        return true;
    }
    const auto& original = intent.start->original;
    const bool stands = std::ranges::any_of(thread.captures, [&original](const wire::Capture& capture) {
        return replied_or_waiting(capture) && commands::start::same_capture(original, capture);
    });
    return stands && !intent.start->requires_review;
}

} // namespace

Result<std::vector<wire::Capture>> thread_captures(store::Store& store, std::string_view thread_id) {
    auto ids = stored(store.thread_ids(thread_id));
    if (!ids) {
        return std::unexpected(std::move(ids.error()));
    }
    std::vector<wire::Capture> captures;
    captures.reserve(ids->size());
    for (const std::string& id : *ids) {
        auto capture = stored(store.get(id));
        if (!capture) {
            return std::unexpected(std::move(capture.error()));
        }
        // An id without a stored capture is skipped, not an error: ids a, b, c with b missing give
        // the captures a, c.
        if (*capture) {
            captures.push_back(std::move(**capture));
        }
    }
    return captures;
}

bool thread_busy(const State& state, std::string_view thread_id, const std::vector<wire::Capture>& captures) {
    // The stored statuses alone are not enough: a capture saved as done with its reply done is
    // still busy while its id is in live, cleaning or works.
    const bool capture_busy = std::ranges::any_of(captures, [&state](const wire::Capture& capture) {
        return busy_capture(capture) || state.live.contains(capture.id) ||
               state.cleaning.contains(capture.id) || state.works.contains(capture.id);
    });
    return capture_busy || state.jobs.has_waiting(thread_id);
}

bool is_pending_cancel(const wire::Capture& capture) {
    if (capture.destination != commands::handoff_destination || capture.status != wire::CaptureStatus::done ||
        capture.reply_status != wire::ReplyStatus::pending) {
        return false;
    }
    // Text that does not parse as a command yields no value and so counts as no cancel.
    const auto command = commands::command(commands::command_text(capture));
    return command && std::holds_alternative<commands::command_kind::Cancel>(*command);
}

Result<void> ensure_handoff_not_retired(store::Store& store, std::string_view thread_id) {
    auto retired = stored(tables::handoff_retired(store, thread_id));
    if (!retired) {
        return std::unexpected(std::move(retired.error()));
    }
    if (*retired) {
        return std::unexpected(conflict(texts::retired));
    }
    return {};
}

Result<void> validate_handoff_confirmation(store::Store& store, std::string_view thread_id,
                                           const varnel_server::handoff::Request& request,
                                           std::string_view confirmation, bool first_launch) {
    auto capture = read_capture(store, confirmation);
    if (!capture) {
        return std::unexpected(std::move(capture.error()));
    }
    // The reply must still be pending, so a command that was already answered cannot confirm
    // another launch.
    if (capture->conversation_id != thread_id || capture->status != wire::CaptureStatus::done ||
        capture->destination != commands::handoff_destination ||
        capture->reply_status != wire::ReplyStatus::pending) {
        return std::unexpected(conflict(texts::confirmation_changed));
    }
    auto intent = stored(tables::handoff_intent(store, thread_id));
    if (!intent) {
        return std::unexpected(std::move(intent.error()));
    }
    if (!commands::start::authorizes_capture(*capture, request, *intent)) {
        return std::unexpected(conflict(texts::confirmation_changed));
    }
    // A retry stops here. Its request was fixed when the attempt was saved, so later changes to
    // the draft or the conversation do not block sending it again.
    if (!first_launch) {
        return {};
    }
    // The authorization check above receives the optional draft as it is, so its absence has to be
    // refused here before draft_confirms dereferences it.
    if (!*intent) {
        return std::unexpected(conflict(texts::prepare_again));
    }
    auto thread = stored(store.conversation(thread_id));
    if (!thread) {
        return std::unexpected(std::move(thread.error()));
    }
    if (!*thread) {
        return std::unexpected(Error::of(Error::Kind::unknown_conversation));
    }
    if (!draft_confirms(**intent, request, **thread)) {
        return std::unexpected(conflict(texts::brief_changed));
    }
    return {};
}

} // namespace varnel_server::captures::handoff
