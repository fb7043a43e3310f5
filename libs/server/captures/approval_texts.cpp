/*
 * Words an agent's approval request and its outcome for people and for the agent, and remembers
 * the latest decisions. The text functions keep no state and build on each other: the step text
 * puts the decision's wording, or the time-out's with its rounded wait, before what was asked. The
 * list of decisions is bounded and searched from its newest entry. It has no lock of its own, so
 * callers must not change it from two threads at once.
 */
#include "server/captures/approval_texts.hpp"

#include "common/text.hpp"
#include "server/text/cutting.hpp"

#include <fmt/format.h>

namespace varnel_server::captures::approvals {
namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The first character in upper case, the rest as it is.
std::string capitalised(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    // Steps over one whole UTF-8 character, so a first letter of several bytes is not split.
    std::size_t pos = 0;
    varnel::text::next_scalar(text, pos);
    return varnel::text::to_upper(text.substr(0, pos)) + std::string(text.substr(pos));
}

} // namespace

std::string_view choice_label(wire::ApprovalChoice choice) {
    switch (choice) {
    case wire::ApprovalChoice::once:
        return "Approved once";
    case wire::ApprovalChoice::session:
        return "Allowed for this session";
    case wire::ApprovalChoice::always:
        return "Always allowed";
    case wire::ApprovalChoice::deny:
        return "Denied";
    }
    // Reached only by a value outside the enumeration, which reads as a refusal rather than a
    // permission.
    return "Denied";
}

std::string device_name(std::string_view device) {
    if (device == "watch" || device == "Apple Watch") {
        return "Watch";
    }
    if (device == "phone" || device == "iPhone") {
        return "iPhone";
    }
    if (device == "desktop" || device == "Desktop") {
        return "Desktop";
    }
    // Put on one line before it is cut, so the limit counts the text as shown; trimmed last, as
    // the cut may leave a blank at the edge.
    const std::string shown = std::string(varnel::text::trim(text::ellipsize(text::one_line(device), 32)));
    if (shown.empty() || shown == "unknown") {
        return "another device";
    }
    return shown;
}

std::string decision_text(const wire::ApprovalDecision& decision) {
    if (decision.timed_out) {
        return "Denied — no answer";
    }
    return fmt::format("{} from {}", choice_label(decision.choice), decision.by);
}

// A description alone is already what the card shows as the request, so it serves as the reason
// only beside a command. A rule key such as "file_delete" becomes "File delete".
std::string reason(const traits::ApprovalAsk& ask) {
    std::string why;
    if (ask.command && ask.description) {
        why = *ask.description;
    } else if (ask.rule_key) {
        why = *ask.rule_key;
        for (char& c : why) {
            if (c == '_' || c == '-') {
                c = ' ';
            }
        }
    } else {
        why = "It needs your approval";
    }
    return capitalised(varnel::text::trim(text::one_line(why)));
}

// Rounds up so that a wait is not understated: 60 gives "1 min", 61 gives 1 + 1, "2 min", and 59
// stays "59 s".
std::string minutes(std::chrono::seconds waited) {
    const auto seconds = waited.count();
    if (seconds >= 60) {
        return fmt::format("{} min", seconds / 60 + (seconds % 60 != 0 ? 1 : 0));
    }
    return fmt::format("{} s", seconds);
}

std::string offered(const std::vector<wire::ApprovalChoice>& choices) {
    std::string out;
    for (const auto choice : choices) {
        if (!out.empty()) {
            out += ", ";
        }
        out += wire::to_string(choice);
    }
    return out;
}

// Follows the same order as the reason: the command wins, and the description stands in when there
// is none.
std::string what(const traits::ApprovalAsk& ask) {
    if (ask.command) {
        return *ask.command;
    }
    if (ask.description) {
        return *ask.description;
    }
    return "an action";
}

// An empty list of choices counts as risky too, since nothing in it allows more than this once.
bool risky(const traits::ApprovalAsk& ask) {
    if (ask.flagged) {
        return true;
    }
    for (const auto choice : ask.choices) {
        if (choice == wire::ApprovalChoice::session || choice == wire::ApprovalChoice::always) {
            return false;
        }
    }
    return true;
}

std::string step_head(const wire::ApprovalDecision& decision, std::chrono::seconds timeout) {
    if (decision.timed_out) {
        return fmt::format("Denied — no answer in {}", minutes(timeout));
    }
    return decision_text(decision);
}

// A time-out of 600 seconds on "ls" reads "Denied — no answer in 10 min: ls".
std::string step_text(const wire::ApprovalDecision& decision, std::chrono::seconds timeout) {
    return fmt::format("{}: {}", step_head(decision, timeout), decision.what);
}

std::string timed_out_message(std::string_view what, std::chrono::seconds timeout) {
    return fmt::format("[Varnel] Your request to run {} was denied: nobody answered it within {}. Carry on "
                       "without it, or say what you need and ask again later.",
                       what, minutes(timeout));
}

bool same_id(std::string_view a, std::string_view b) {
    // Equal lengths are needed before the loop, which indexes both texts with one counter.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Adds first and trims after, so the newest decision stays: the 21st pushes out the oldest.
void Decided::keep(wire::ApprovalDecision decision) {
    decisions_.push_back(std::move(decision));
    while (decisions_.size() > limit) {
        decisions_.pop_front();
    }
}

// Gives a copy, which stays valid when later decisions push the entry out. The thread id must
// match exactly, the approval id without regard to ASCII case.
std::optional<wire::ApprovalDecision> Decided::find(std::string_view conversation_id,
                                                    const std::optional<std::string>& approval_id) const {
    for (auto it = decisions_.rbegin(); it != decisions_.rend(); ++it) {
        if (it->conversation_id == conversation_id && (!approval_id || same_id(it->id, *approval_id))) {
            return *it;
        }
    }
    return std::nullopt;
}

} // namespace varnel_server::captures::approvals
