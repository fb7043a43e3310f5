/*
 * Gives the steps of a turn their times, marks and ids, and picks the finished turns whose steps
 * are still to be fetched. to_fetch and reconnected work on the same KeptMap: an entry in any
 * state keeps its turn from being listed, so until one is added the same id comes back at each
 * call. reconnected removes the failed entries, which lets the next to_fetch list those turns
 * again.
 */
#include "view/model/thread/steps.hpp"

#include "common/time.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace varnel_desktop::view::model::thread {

std::optional<std::string> offset(const std::optional<std::string>& start, std::string_view at) {
    if (!start) {
        return std::nullopt;
    }
    const auto from = varnel::time::parse_rfc3339(*start);
    const auto to = varnel::time::parse_rfc3339(at);
    if (!from || !to) {
        return std::nullopt;
    }
    // A step stamped before the start counts as zero seconds.
    const long long d =
        std::max<long long>(std::chrono::duration_cast<std::chrono::seconds>(*to - *from).count(), 0);
    // At most two units are written: 3725 s gives "+1h 2m", 125 s "+2m 5s" and 59 s "+59s".
    if (d >= 3600) {
        return fmt::format("+{}h {}m", d / 3600, (d % 3600) / 60);
    }
    if (d % 3600 >= 60) {
        return fmt::format("+{}m {}s", (d % 3600) / 60, d % 60);
    }
    return fmt::format("+{}s", d % 60);
}

look::Mark mark(const api::ActivityStep& step) {
    using look::Field;
    using K = look::Mark::Kind;
    // Status goes before kind, so a failed note gets the x and a running one the spinner.
    if (step.status == api::StepStatus::failed) {
        return {K::icon, "x", Field::red};
    }
    if (step.status == api::StepStatus::running) {
        return {K::spinner, "loader-circle", Field::muted};
    }
    if (step.kind == api::StepKind::note) {
        return {K::icon, "message-square", Field::muted};
    }
    return {K::icon, "check", Field::muted};
}

std::string row_id(std::string_view prefix, std::size_t index) {
    return fmt::format("step-{}-{}", prefix, index);
}

std::string kept_prefix(std::string_view capture_id) {
    return fmt::format("kept-{}", capture_id);
}

std::vector<std::string> to_fetch(const api::Conversation& open, const KeptMap& kept, bool feed_connected,
                                  const std::function<bool(std::string_view capture_id)>& steps_open) {
    std::vector<std::string> ids;
    if (!feed_connected) {
        return ids;
    }
    for (const auto& capture : open.captures) {
        const bool finished = capture.reply_status == api::ReplyStatus::done ||
                              capture.reply_status == api::ReplyStatus::failed ||
                              capture.reply_status == api::ReplyStatus::cancelled;
        // steps_open is called only for a finished turn that has a destination.
        if (capture.destination && finished && steps_open(capture.id) && !kept.contains(capture.id)) {
            ids.push_back(capture.id);
        }
    }
    return ids;
}

void reconnected(KeptMap& kept) {
    std::erase_if(kept, [](const auto& entry) { return entry.second.state == Kept::State::Failed; });
}

} // namespace varnel_desktop::view::model::thread
