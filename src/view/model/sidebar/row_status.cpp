/*
 * Reduces a thread to at most one status and then to a mark and text. row_status tests the
 * conditions in order of precedence and the first match wins, so moving a test changes what a row
 * shows. Most tests look at the current capture, while waiting and draft replies are looked for in
 * the whole thread. label needs the present time because the text of a working row contains its
 * elapsed time.
 */
#include "view/model/sidebar/row_status.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <ranges>

namespace varnel_desktop::view::model::sidebar {

namespace {

using Kind = RowStatus::Kind;
using look::Field;

// The last capture not steered into another; the last capture when every one was.
const api::Capture* current(const std::vector<api::Capture>& captures) {
    // Walks from the newest end, taking the vector's order as the order of the turns.
    for (const auto& capture : std::views::reverse(captures)) {
        if (capture.reply_status != api::ReplyStatus::steered) {
            return &capture;
        }
    }
    return captures.empty() ? nullptr : &captures.back();
}

bool any_reply(const std::vector<api::Capture>& captures, api::ReplyStatus status) {
    return std::ranges::any_of(captures, [&](const api::Capture& c) { return c.reply_status == status; });
}

} // namespace

std::optional<RowStatus> row_status(const api::Conversation& conversation, bool waiting_approval) {
    // Comes before the captures are looked at, so an approval shows even over a recording or an
    // empty thread.
    if (waiting_approval) {
        return RowStatus{Kind::NeedsApproval};
    }
    const api::Capture* now = current(conversation.captures);
    if (now == nullptr) {
        return std::nullopt;
    }
    if (now->status == api::CaptureStatus::recording) {
        return RowStatus{Kind::Recording};
    }
    if (now->status == api::CaptureStatus::finalizing) {
        return RowStatus{Kind::Transcribing};
    }
    if (now->reply_status == api::ReplyStatus::pending) {
        std::optional<varnel::time::Clock::time_point> started;
        // With no dispatch time, or one that doesn't parse, `started` stays empty and label writes
        // "Working" without a time.
        if (now->dispatched_at) {
            started = varnel::time::parse_rfc3339(*now->dispatched_at);
        }
        return RowStatus{Kind::Working, started};
    }
    // Searches every capture, since a waiting or draft reply need not belong to the current one.
    if (any_reply(conversation.captures, api::ReplyStatus::waiting)) {
        return RowStatus{Kind::Waiting};
    }
    if (any_reply(conversation.captures, api::ReplyStatus::draft)) {
        return RowStatus{Kind::Draft};
    }
    // Looks at the current capture alone, so an older failure disappears once a newer turn follows
    // it.
    if (now->status == api::CaptureStatus::failed || now->reply_status == api::ReplyStatus::failed) {
        return RowStatus{Kind::Failed};
    }
    return std::nullopt;
}

std::string elapsed(std::chrono::seconds time) {
    // A start time slightly ahead of the local clock gives a negative difference, which is raised
    // to zero.
    const long long t = std::max<long long>(time.count(), 0);
    if (t < 60) {
        return fmt::format("{}s", t);
    }
    if (t < 3600) {
        return fmt::format("{}m", t / 60);
    }
    // 3900 seconds give 1 hour and 300 / 60 = 5 minutes. Hours don't roll over into days: 90000
    // seconds read "25h 0m".
    return fmt::format("{}h {}m", t / 3600, (t % 3600) / 60);
}

Label label(const RowStatus& status, varnel::time::Clock::time_point now) {
    using M = look::Mark::Kind;
    switch (status.kind) {
    case Kind::Recording:
        return {{M::text, "\u25CF", Field::red}, "Recording"};
    case Kind::Transcribing:
        return {{M::spinner, "loader-circle", Field::muted}, "Transcribing"};
    case Kind::NeedsApproval:
        return {{M::icon, "triangle-alert", Field::warning}, "Needs your approval"};
    case Kind::Working: {
        // The cast cuts off fractions, so 59.9 seconds still read "59s".
        std::string text =
            status.started
                ? fmt::format("Working {}", elapsed(std::chrono::duration_cast<std::chrono::seconds>(
                                                now - *status.started)))
                : "Working";
        return {{M::spinner, "loader-circle", Field::muted}, std::move(text)};
    }
    case Kind::Waiting:
        return {{M::icon, "clock", Field::muted}, "Waiting"};
    case Kind::Draft:
        return {{M::icon, "file-text", Field::muted}, "Draft"};
    case Kind::Failed:
        return {{M::icon, "circle-x", Field::red}, "Failed"};
    }
    // Reached just for a value outside the enum; the switch has no default, which lets compilers
    // warn when a new kind is not handled.
    return {{M::icon, "circle-x", Field::red}, "Failed"};
}

} // namespace varnel_desktop::view::model::sidebar
