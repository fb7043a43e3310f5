/*
 * Turns capture and activity events into notes and remembers by id what was told, so that a
 * repeated event gives nothing new. An approval request is entered in `asked_`, and in `awaiting_`
 * under its capture; either a decision or the end of that capture's turn closes it, and
 * `answered_` lets only the first of the two speak. Lookups run inside the calls, which therefore
 * last as long as the lookups do. Nothing here locks, so one thread at a time may use a `Notes`.
 */
#include "agent/replies/reply_notes.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace varnel_desktop::agent::replies {
namespace {

constexpr std::string_view updated_title = "Approval request updated";

using Ids = std::set<std::string, std::less<>>;
using Agents = std::map<std::string, std::string, std::less<>>;

// Adds the id; a memory that would hold more than the bound is emptied first and then holds just this id.
void remember(Ids& seen, const std::string& id) {
    // An id already held doesn't make the set grow, so it empties nothing: with 1000 held, a known
    // id leaves all 1000 and a new one leaves just itself. The ids dropped count as not told from
    // then on.
    if (seen.size() >= remembered_ids && !seen.contains(id)) {
        seen.clear();
    }
    seen.insert(id);
}

// The same bound for the map, but a later destination replaces the earlier one. What is dropped
// here can still be found through the lookup in `destination_of`.
void remember(Agents& seen, const std::string& capture_id, const std::string& destination) {
    if (seen.size() >= remembered_ids && !seen.contains(capture_id)) {
        seen.clear();
    }
    seen.insert_or_assign(capture_id, destination);
}

bool present(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// Cuts after the first whole character, not the first byte: in "élan" the "é" takes two bytes, so
// `end` is 2 and "lan" follows unchanged. The word must be non-empty, valid UTF-8, which `agent`
// checks before calling.
std::string first_letter_upper(std::string_view word) {
    std::size_t end = 0;
    varnel::text::next_scalar(word, end);
    return varnel::text::to_upper(word.substr(0, end)) + std::string(word.substr(end));
}

} // namespace

std::string agent(const std::optional<std::string>& destination) {
    if (!present(destination) || !varnel::text::is_valid_utf8(*destination)) {
        return "Agent";
    }
    return first_letter_upper(*destination);
}

// The match is exact and in lower case, and an absent destination equals neither name, so it falls
// through to `agent` and gives "Agent".
std::string agent_named(const std::optional<std::string>& destination) {
    if (destination == "claude") {
        return "Claude Code";
    }
    if (destination == "codex") {
        return "Codex";
    }
    return agent(destination); // "hermes" gives "Hermes"
}

// A timeout is tested first, so its text names no device and ignores the choice. A choice other
// than the three named reads as "Denied". For example, `once` by "Tablet" gives "Approved once
// from Tablet".
std::string outcome(const api::ApprovalDecision& decision) {
    if (decision.timed_out) {
        return "Denied — no answer";
    }
    std::string said = "Denied";
    if (decision.choice == api::ApprovalChoice::once) {
        said = "Approved once";
    } else if (decision.choice == api::ApprovalChoice::always) {
        said = "Always allowed";
    } else if (decision.choice == api::ApprovalChoice::session) {
        said = "Allowed for this session";
    }
    return decision.by.empty() ? said : fmt::format("{} from {}", said, decision.by);
}

// One event can give two notes: the one that withdraws an open approval request, then the reply
// itself. The destination is remembered for later approval requests of this capture, whose titles
// look it up by the capture's id.
std::vector<records::ReplyNote> Notes::on_capture(const api::Capture& capture) {
    if (present(capture.destination)) {
        remember(agents_, capture.id, *capture.destination);
    }
    std::vector<records::ReplyNote> notes;
    if (auto note = no_longer_needed(capture)) {
        notes.push_back(std::move(*note));
    }
    if (auto note = reply(capture)) {
        notes.push_back(std::move(*note));
    }
    return notes;
}

// Closes the request a capture was waiting on once its reply is no longer pending, for then no
// answer to it is needed.
std::optional<records::ReplyNote> Notes::no_longer_needed(const api::Capture& capture) {
    if (capture.reply_status == api::ReplyStatus::pending) {
        return std::nullopt;
    }
    const auto found = awaiting_.find(capture.id);
    if (found == awaiting_.end()) {
        return std::nullopt;
    }
    // Moved out first, because the erase destroys the stored entry.
    const Awaiting entry = std::move(found->second);
    awaiting_.erase(found);
    if (answered_.contains(entry.request_id)) {
        return std::nullopt;
    }
    answered_.insert(entry.request_id);
    return records::ReplyNote{
        .thread_id = entry.thread_id,
        .title = std::string(updated_title),
        .thread_title = capture.reply_status == api::ReplyStatus::cancelled
                            ? "No longer needed: cancelled"
                            : "No longer needed: the turn ended",
        .text = {},
        .approval = records::ApprovalNote{.id = entry.request_id, .category = std::nullopt, .quiet = true},
    };
}

std::optional<records::ReplyNote> Notes::reply(const api::Capture& capture) {
    const bool done = capture.reply_status == api::ReplyStatus::done;
    if (!done && capture.reply_status != api::ReplyStatus::failed) {
        return std::nullopt;
    }
    if (capture.device == "desktop" || replied_.contains(capture.id)) {
        return std::nullopt; // the desktop app shows its own messages' replies
    }
    // Recorded before the title is looked up and before the caller posts the note, so a repeated
    // event gives no second note even if the first one never went out.
    remember(replied_, capture.id);
    const std::string name = agent(capture.destination);
    records::ReplyNote note{.thread_id = capture.conversation_id,
                            .title = {},
                            .thread_title = lookups_.thread_title(capture.conversation_id),
                            .text = {},
                            .approval = std::nullopt};
    if (done) {
        const std::string full = capture.reply.value_or("");
        // The short form leads and the full text follows only if it adds something. With "Done" as
        // the short form and "Done. Two files changed." as the reply, "hermes" gives "Hermes:
        // Done", a blank line and the full reply; without a short form the full reply appears
        // once.
        const std::string& short_form = present(capture.reply_compact) ? *capture.reply_compact : full;
        note.title = fmt::format("{} replied", name);
        note.text = fmt::format("{}: {}", name, short_form);
        if (!full.empty() && full != short_form) {
            note.text += "\n\n" + full;
        }
    } else {
        note.title = fmt::format("{} couldn't reply", name);
        note.text = capture.reply_compact.value_or("");
    }
    return note;
}

std::optional<records::ReplyNote> Notes::on_activity(const api::AgentActivity& activity) {
    // The two sets are emptied together: with `answered_` alone emptied, an outcome already told
    // could be told again. A decision on a request from before the emptying gives no note.
    if (asked_.size() > remembered_ids) {
        asked_.clear();
        answered_.clear();
    }
    if (activity.approval) {
        if (asked_.contains(activity.approval->id)) {
            return std::nullopt;
        }
        return request(activity, *activity.approval);
    }
    if (activity.decision) {
        return decided(activity, *activity.decision);
    }
    return std::nullopt;
}

records::ReplyNote Notes::request(const api::AgentActivity& activity, const api::PendingApproval& approval) {
    asked_.insert(approval.id);
    // A newer request of the same capture replaces the earlier one here, so the end of the turn
    // withdraws only the last.
    awaiting_.insert_or_assign(activity.capture_id,
                               Awaiting{.request_id = approval.id, .thread_id = activity.conversation_id});
    // The category depends on whether approving once is among the choices offered; the other
    // choices don't affect it.
    const bool offers_once = std::ranges::any_of(
        approval.choices, [](const auto& choice) { return choice == api::ApprovalChoice::once; });
    std::string text = approval.reason;
    if (approval.risky) {
        text += " (take a closer look)";
    }
    text += "\n" + approval.what;
    return records::ReplyNote{
        .thread_id = activity.conversation_id,
        .title = fmt::format("{} needs your approval", agent_named(destination_of(activity.capture_id))),
        .thread_title = fmt::format("Needs your approval · {}", approval.conversation_title),
        .text = std::move(text),
        .approval =
            records::ApprovalNote{.id = approval.id,
                                  .category = offers_once ? "VARNEL_APPROVAL" : "VARNEL_APPROVAL_DENY",
                                  .quiet = false},
    };
}

std::optional<records::ReplyNote> Notes::decided(const api::AgentActivity& activity,
                                                 const api::ApprovalDecision& decision) {
    // Only the outcome of a request told by this run of the agent, and only once.
    if (!asked_.contains(decision.id) || answered_.contains(decision.id)) {
        return std::nullopt;
    }
    // Both records are needed: the first stops a repeated decision, and the second keeps the end
    // of the capture's turn from calling a decided request no longer needed.
    answered_.insert(decision.id);
    awaiting_.erase(activity.capture_id);
    return records::ReplyNote{
        .thread_id = activity.conversation_id,
        .title = std::string(updated_title),
        .thread_title = outcome(decision),
        .text = decision.what,
        .approval = records::ApprovalNote{.id = decision.id, .category = std::nullopt, .quiet = true},
    };
}

// What the feed has shown comes first and saves a request to the server. An answer from the lookup
// isn't remembered, so the next request of that capture asks again.
std::optional<std::string> Notes::destination_of(const std::string& capture_id) {
    if (const auto seen = agents_.find(capture_id); seen != agents_.end()) {
        return seen->second;
    }
    return lookups_.destination(capture_id);
}

} // namespace varnel_desktop::agent::replies
