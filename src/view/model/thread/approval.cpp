#include "view/model/thread/approval.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace varnel_desktop::view::model::thread {

namespace {

constexpr std::array<std::string_view, 4> known = {"once", "session", "always", "deny"};

} // namespace

std::vector<std::string> offered(const std::vector<std::string>& choices) {
    std::vector<std::string> kept;
    std::ranges::copy_if(choices, std::back_inserter(kept), [](const std::string& word) {
        return std::ranges::find(known, word) != known.end();
    });
    return kept;
}

Button button(std::string_view choice, std::string_view approval_id) {
    std::string id = fmt::format("approval-{}-{}", choice, approval_id);
    using S = Button::Style;
    if (choice == "once") {
        return {"Approve once", S::primary, std::move(id)};
    }
    if (choice == "session") {
        return {"Allow for this session", S::ghost, std::move(id)};
    }
    if (choice == "always") {
        return {"Always allow", S::ghost, std::move(id)};
    }
    if (choice == "deny") {
        return {"Deny", S::outline, std::move(id)};
    }
    return {std::string(choice), S::ghost, std::move(id)};
}

std::vector<Button> buttons(const api::PendingApproval& approval) {
    std::vector<Button> out;
    for (const auto& choice : offered(approval.choices)) {
        out.push_back(button(choice, approval.id));
    }
    return out;
}

std::string recent_line(std::string_view entry) {
    return fmt::format("\u00B7 {}", entry);
}

std::string decision_summary(const api::ApprovalDecision& decision, const thread::Now& now) {
    if (decision.timed_out) {
        return "Denied \u2014 no answer";
    }
    std::string text = decision.choice;
    if (decision.choice == "once") {
        text = "Approved once";
    } else if (decision.choice == "deny") {
        text = "Denied";
    } else if (decision.choice == "always") {
        text = "Always allowed";
    } else if (decision.choice == "session") {
        text = "Allowed for this session";
    }
    if (!decision.by.empty()) {
        text = fmt::format("{} from {}", text, decision.by);
    }
    if (const std::string at = thread::when(decision.at, now); !at.empty()) {
        text = fmt::format("{}, {}", text, at);
    }
    return text;
}

} // namespace varnel_desktop::view::model::thread
