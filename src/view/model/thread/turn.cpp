/*
 * Turns a capture, or an agent's activity, into the texts and yes-or-no answers its turn is drawn
 * from. The functions hold no state and work from their arguments, so after a change the caller
 * simply asks again. Several go through a chain of choices in a fixed order, and `present` lets an
 * empty string fall through like a missing one.
 */
#include "view/model/thread/turn.hpp"

#include "common/text.hpp"
#include "view/model/thread/timeline.hpp"

#include <fmt/format.h>

namespace varnel_desktop::view::model::thread {

namespace {

bool present(const std::optional<std::string>& text) {
    return text && !text->empty();
}

} // namespace

bool recording(const api::Capture& capture) {
    return capture.status == api::CaptureStatus::recording;
}

std::optional<std::string> raw_text(const api::Capture& capture) {
    if (!present(capture.raw_transcript) || recording(capture)) {
        return std::nullopt;
    }
    return capture.raw_transcript;
}

std::string shown_text(const api::Capture& capture, bool as_said) {
    // While recording, `raw_text` gives nothing, so asking for the words as said falls through to
    // the transcript and then the partial text. Past recording, an empty partial text is returned
    // as it is, without "Listening…".
    if (auto raw = raw_text(capture); raw && as_said) {
        return *raw;
    }
    if (present(capture.transcript)) {
        return *capture.transcript;
    }
    if (capture.partial.empty() && recording(capture)) {
        return "Listening\u2026";
    }
    return capture.partial;
}

std::optional<std::string> status_tag(const api::Capture& capture) {
    if (capture.status == api::CaptureStatus::recording) {
        return "recording";
    }
    if (capture.status == api::CaptureStatus::finalizing) {
        return "finishing";
    }
    if (capture.status == api::CaptureStatus::failed) {
        return "failed";
    }
    return std::nullopt;
}

std::string agent_label(const api::Capture& capture) {
    std::string label = capture.destination ? thread::agent_name(*capture.destination) : "Agent";
    // A resolved model wins over `model` whenever it is set, even to an empty string, which then
    // reads "Agent default". With neither set, the label is the agent's name alone.
    const auto& model = capture.resolved_model ? capture.resolved_model : capture.model;
    if (model) {
        label += fmt::format(" \u00B7 {}", model->empty() ? "Agent default" : *model);
    }
    return label;
}

std::string time_label(const api::Capture& capture, const thread::Now& now) {
    const bool typed = capture.typed || capture.device == "desktop";
    return fmt::format("{} {}", typed ? "Typed" : "Recorded", thread::when(capture.started_at, now));
}

std::optional<std::string> late_label(const api::Capture& capture) {
    if (!thread::delivered_late(capture)) {
        return std::nullopt;
    }
    return capture.queued ? "Delivered from the watch's queue" : "Delivered late";
}

std::string waiting_note(const api::Capture& capture) {
    return present(capture.reply_compact) ? *capture.reply_compact : "Saved, waiting for the agent";
}

std::optional<std::string> reply_lead(const api::Capture& capture) {
    // Only a reply equal to the compact one hides the lead; when there is no reply at all the two
    // differ, so the compact one is returned.
    if (!present(capture.reply_compact) || capture.reply_compact == capture.reply) {
        return std::nullopt;
    }
    return capture.reply_compact;
}

std::string failure_text(const api::Capture& capture) {
    return capture.reply ? *capture.reply : "Failed";
}

std::optional<std::string> working_reply(const api::AgentActivity& activity) {
    const std::string_view text = varnel::text::trim(activity.reply);
    if (text.empty()) {
        return std::nullopt;
    }
    // The trimmed view does not own its characters; formatting copies them into a new string, so
    // the result outlives the activity.
    return fmt::format("{}{}", text, caret);
}

bool has_kept_steps(const api::Capture& capture) {
    const auto& status = capture.reply_status;
    using R = api::ReplyStatus;
    return capture.destination && (status == R::done || status == R::cancelled || status == R::failed);
}

bool steps_open(const api::Capture& capture, bool toggled) {
    // The inequality acts as an exclusive or: a failed turn is open untoggled (true != false) and
    // closed once toggled (true != true), while a done turn starts closed and opens when toggled.
    return (capture.reply_status == api::ReplyStatus::failed) != toggled;
}

std::string kept_title(const api::Capture& capture) {
    if (capture.reply_status == api::ReplyStatus::failed) {
        return "What it did before stopping";
    }
    if (capture.reply_status == api::ReplyStatus::cancelled) {
        return "What it did before it was cancelled";
    }
    return "What it did";
}

std::optional<std::string> kept_reply(const api::TurnActivity& activity) {
    const std::string_view text = varnel::text::trim(activity.reply);
    if (text.empty()) {
        return std::nullopt;
    }
    return fmt::format("{} \u2026", text);
}

std::string nothing_kept(const api::Capture& capture) {
    return agent_label(capture) + " did nothing it could show";
}

} // namespace varnel_desktop::view::model::thread
