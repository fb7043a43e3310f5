/*
 * Turns an approval request into buttons, and a decision on one into a line of text. buttons
 * passes the choices through offered before it calls button, so a word this build does not know
 * gets no button that way. decision_summary works apart from these and builds its line from left
 * to right: the decision, who made it, then when.
 */
#include "view/model/thread/approval.hpp"

#include <fmt/format.h>

namespace varnel_desktop::view::model::thread {

std::vector<api::ApprovalChoice> offered(const std::vector<api::Said<api::ApprovalChoice>>& choices) {
    std::vector<api::ApprovalChoice> kept;
    for (const auto& choice : choices) {
        if (const auto known = choice.known()) {
            kept.push_back(*known);
        }
    }
    return kept;
}

Button button(const api::Said<api::ApprovalChoice>& choice, std::string_view approval_id) {
    // The id is built from the choice's word, not from the label, so rewording a label leaves it
    // unchanged.
    std::string id = fmt::format("approval-{}-{}", choice.word(), approval_id);
    using S = Button::Style;
    using C = api::ApprovalChoice;
    if (choice == C::once) {
        return {"Approve once", S::primary, std::move(id)};
    }
    if (choice == C::session) {
        return {"Allow for this session", S::ghost, std::move(id)};
    }
    if (choice == C::always) {
        return {"Always allow", S::ghost, std::move(id)};
    }
    if (choice == C::deny) {
        return {"Deny", S::outline, std::move(id)};
    }
    // Reached only when button is called directly with an unknown word, since buttons has dropped
    // those before.
    return {std::string(choice.word()), S::ghost, std::move(id)};
}

std::vector<Button> buttons(const api::PendingApproval& approval) {
    std::vector<Button> out;
    for (const auto choice : offered(approval.choices)) {
        out.push_back(button(choice, approval.id));
    }
    return out;
}

std::string recent_line(std::string_view entry) {
    return fmt::format("\u00B7 {}", entry);
}

std::string decision_summary(const api::ApprovalDecision& decision, const thread::Now& now) {
    // Comes first because a time-out leaves choice, by and at out of the text.
    if (decision.timed_out) {
        return "Denied \u2014 no answer";
    }
    // Starting from the word itself gives an unknown choice a text too.
    std::string text(decision.choice.word());
    if (decision.choice == api::ApprovalChoice::once) {
        text = "Approved once";
    } else if (decision.choice == api::ApprovalChoice::deny) {
        text = "Denied";
    } else if (decision.choice == api::ApprovalChoice::always) {
        text = "Always allowed";
    } else if (decision.choice == api::ApprovalChoice::session) {
        text = "Allowed for this session";
    }
    if (!decision.by.empty()) {
        text = fmt::format("{} from {}", text, decision.by);
    }
    // when returns an empty text for a time it cannot parse, and the comma is then left out as
    // well.
    if (const std::string at = thread::when(decision.at, now); !at.empty()) {
        text = fmt::format("{}, {}", text, at);
    }
    return text;
}

} // namespace varnel_desktop::view::model::thread
