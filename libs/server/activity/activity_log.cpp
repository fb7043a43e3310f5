/*
 * Turns the events of an agent's turn into a short list of steps and explains from that list how
 * far a failed turn got. Streamed text gathers in a buffer until a tool start or an approval
 * request turns it into a note; a note from the agent replaces it. Steps are found again by number
 * and not by position, because old ones fall off the front while their tool or approval is still
 * open. The failure text is worked out from a copy of the steps, without the log itself.
 */
#include "server/activity/activity_log.hpp"

#include "common/regex.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "server/text/cutting.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <type_traits>
#include <variant>

namespace varnel_server::activity {
namespace {

using wire::StepKind;
using wire::StepStatus;

constexpr std::size_t reply_chars = 20000;
// explain_failure recognises approval steps by these two prefixes, so the text pushed and the text
// looked for must stay the same.
constexpr std::string_view asked_prefix = "Needs approval: ";
constexpr std::string_view denied_prefix = "Needs approval, denied: ";

// Matches the label in any letter case, with asterisks around it: "**Watch:** look" leaves "look",
// but "**Watch**: look" doesn't match, since the colon must follow the word directly. The pattern
// is built once, on first use.
const varnel::regex::Regex& watch_prefix() {
    static const auto pattern = varnel::regex::Regex::constant(R"(^\s*\**(?i:watch):\**\s*)");
    return pattern;
}

std::string step_text(std::string_view text) {
    return text::ellipsize(text::one_line(text), step_chars);
}

bool is_blank(std::string_view text) {
    return varnel::text::trim(text).empty();
}

// Whole seconds from `at` to `now`; zero when `at` is unreadable or later than `now`.
std::chrono::seconds seconds_since(std::string_view at, std::chrono::system_clock::time_point now) {
    const auto then = varnel::time::parse_rfc3339(at);
    if (!then || *then > now) {
        return std::chrono::seconds{0};
    }
    return std::chrono::duration_cast<std::chrono::seconds>(now - *then);
}

std::string duration_text(std::chrono::seconds duration) {
    const auto s = duration.count();
    if (s < 60) {
        return fmt::format("{}s", s);
    }
    if (s < 3600) {
        return fmt::format("{}m {}s", s / 60, s % 60);
    }
    // Evaluated left to right: 3725 s gives 3725 % 3600 = 125, then 125 / 60 = 2, so "1h 2m" with
    // the seconds dropped.
    return fmt::format("{}h {}m", s / 3600, s % 3600 / 60);
}

} // namespace

std::uint64_t ActivityLog::push(StepKind kind, std::string_view text, StepStatus status) {
    const std::uint64_t id = next_id_++;
    entries_.push_back(Entry{id, wire::KeptStep{kind, step_text(text), status, varnel::time::now_iso()}});
    // The thirteenth step pushes out the first, even one still running. running_ may then hold the
    // number of a step that is gone, which is why kept can return null.
    while (entries_.size() > kept_steps) {
        entries_.pop_front();
    }
    return id;
}

void ActivityLog::note(std::string_view text) {
    const std::string line = step_text(text);
    if (line.empty()) {
        return;
    }
    // Compares with the shortened line, as that is what was stored. Only the newest step counts:
    // the same note after a tool step is added again.
    if (!entries_.empty() && entries_.back().step.step.kind == StepKind::note &&
        entries_.back().step.step.text == line) {
        return;
    }
    push(StepKind::note, line, StepStatus::done);
}

void ActivityLog::flush_text() {
    if (!is_blank(text_)) {
        const std::string pending = std::move(text_);
        // A moved-from string has unspecified contents, so it is cleared before use goes on.
        text_.clear();
        note(pending);
    }
    text_.clear();
}

wire::KeptStep* ActivityLog::kept(std::uint64_t id) {
    const auto found =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
    return found == entries_.end() ? nullptr : &found->step;
}

void ActivityLog::apply(const turn_progress::Progress& event) {
    // Set for each event, text deltas included, so the last activity can be later than the newest
    // step.
    last_at_ = varnel::time::now_iso();
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, turn_progress::ToolStarted>) {
                // Comes before the push, so that text written ahead of the tool is also listed
                // ahead of it.
                flush_text();
                const std::uint64_t id =
                    push(StepKind::tool, e.detail.empty() ? e.tool : e.detail, StepStatus::running);
                running_.emplace_back(e.tool, id);
            } else if constexpr (std::is_same_v<E, turn_progress::ToolFinished>) {
                // Takes the oldest running tool of that name, or the oldest of all when the event
                // names none.
                const auto entry = std::find_if(running_.begin(), running_.end(), [&](const auto& r) {
                    return e.tool.empty() || r.first == e.tool;
                });
                if (entry == running_.end()) {
                    return;
                }
                // Copied out first, because erase invalidates the iterator.
                const std::uint64_t id = entry->second;
                running_.erase(entry);
                if (wire::KeptStep* step = kept(id)) {
                    step->step.status = e.failed ? StepStatus::failed : StepStatus::done;
                }
            } else if constexpr (std::is_same_v<E, turn_progress::Note>) {
                // Reply text streamed before a note is the agent thinking aloud; the note says it better.
                note(e.text);
                text_.clear();
            } else if constexpr (std::is_same_v<E, turn_progress::Text>) {
                text_ += e.delta;
            } else {
                // A new kind of event stops the build here instead of being treated as a denial.
                static_assert(std::is_same_v<E, turn_progress::Denied>);
                push(StepKind::note, fmt::format("{}{}", denied_prefix, e.what), StepStatus::failed);
            }
        },
        event);
}

std::uint64_t ActivityLog::approval_asked(std::string_view what) {
    last_at_ = varnel::time::now_iso();
    flush_text();
    return push(StepKind::note, fmt::format("{}{}", asked_prefix, what), StepStatus::running);
}

void ActivityLog::approval_decided(std::uint64_t step, std::string_view decision, bool denied) {
    const StepStatus status = denied ? StepStatus::failed : StepStatus::done;
    if (wire::KeptStep* kept_step = kept(step)) {
        // Replaces the question, and the status leaves running, so explain_failure no longer sees
        // an approval being waited for.
        kept_step->step.text = step_text(decision);
        kept_step->step.status = status;
    } else {
        push(StepKind::note, decision, status);
    }
}

std::vector<wire::ActivityStep> ActivityLog::snapshot() const {
    std::vector<wire::ActivityStep> steps;
    steps.reserve(entries_.size());
    for (const Entry& e : entries_) {
        steps.push_back(e.step.step);
    }
    return steps;
}

std::vector<wire::KeptStep> ActivityLog::turn() const {
    std::vector<wire::KeptStep> steps;
    steps.reserve(entries_.size());
    for (const Entry& e : entries_) {
        steps.push_back(e.step);
    }
    return steps;
}

std::string reply_text(std::string_view reply) {
    if (const auto label = watch_prefix().find(reply)) {
        reply.remove_prefix(label->end());
    }
    return std::string(text::prefix(reply, reply_chars));
}

std::optional<std::string> explain_failure(const std::vector<wire::KeptStep>& steps, std::string_view reply,
                                           std::string_view error, const std::optional<std::string>& last_at,
                                           std::chrono::system_clock::time_point now) {
    if (steps.empty()) {
        if (!is_blank(reply)) {
            return std::nullopt;
        }
        return "The agent sent nothing before it stopped";
    }
    const wire::KeptStep& newest = steps.back();
    const auto since_step = seconds_since(newest.at, now);
    // Without a recorded last activity, the newest step's own time is used.
    const auto since_last = seconds_since(last_at.value_or(newest.at), now);
    const std::string_view text = newest.step.text;
    if (newest.step.kind == StepKind::note) {
        if (text.starts_with(denied_prefix)) {
            return fmt::format("Stopped waiting on an approval: {}", text.substr(denied_prefix.size()));
        }
        // The status matters here: an approval already decided is no reason for the stop.
        if (newest.step.status == StepStatus::running && text.starts_with(asked_prefix)) {
            return fmt::format("Stopped waiting on an approval: {}", text.substr(asked_prefix.size()));
        }
    } else if (newest.step.status == StepStatus::running) {
        // Timeouts are told apart only by these phrases in the error text. A tool running for 125
        // s then reads "Timed out while running … (2m 5s)".
        const bool timed_out = error.find("timed out") != std::string_view::npos ||
                               error.find("no progress for") != std::string_view::npos;
        return fmt::format("{} {} ({})", timed_out ? "Timed out while running" : "Stopped while running",
                           text, duration_text(since_step));
    }
    // Under a minute there is no pause worth reporting. An unreadable or future time counts as
    // zero and ends here too.
    if (since_last < std::chrono::seconds{60}) {
        return std::nullopt;
    }
    return fmt::format("Last activity {} before it stopped", duration_text(since_last));
}

} // namespace varnel_server::activity
