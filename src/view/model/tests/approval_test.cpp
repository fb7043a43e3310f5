/*
 * Checks the approval buttons and the line that sums up a decision. The server's choice words are
 * filtered by offered, and each remaining word becomes a button whose id joins the word and the
 * approval id.
 */
#include "fixtures.hpp"
#include "view/model/thread/approval.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::thread {
namespace {

using Choices = std::vector<api::ApprovalChoice>;
using C = api::ApprovalChoice;

TEST(Approval, OnlyTheFourChoiceWordsBecomeButtonsInTheServersOrder) {
    EXPECT_EQ(offered({"deny", "once", "later"}), (Choices{C::deny, C::once}));
    EXPECT_EQ(offered({}), Choices{});
    EXPECT_EQ(offered({"once", "once", "Always"}), (Choices{C::once, C::once})); // repeats stay, case matters
    EXPECT_EQ(offered({"once", "session", "always", "deny"}),
              (Choices{C::once, C::session, C::always, C::deny}));

    api::PendingApproval pending;
    pending.id = "ap7";
    pending.choices = {"deny", "once", "later"};
    using S = Button::Style;
    EXPECT_EQ(buttons(pending), (std::vector<Button>{{"Deny", S::outline, "approval-deny-ap7"},
                                                     {"Approve once", S::primary, "approval-once-ap7"}}));
    EXPECT_EQ(button("session", "ap7"), (Button{"Allow for this session", S::ghost, "approval-session-ap7"}));
    EXPECT_EQ(button("always", "ap7"), (Button{"Always allow", S::ghost, "approval-always-ap7"}));
    // A single button can be made from an unknown word, which then serves as its own label; the
    // filtering happens only in the list functions above.
    EXPECT_EQ(button("maybe", "ap7"), (Button{"maybe", S::ghost, "approval-maybe-ap7"}));
    pending.choices.clear();
    EXPECT_TRUE(buttons(pending).empty());
    EXPECT_EQ(recent_line("Reading main.cpp"), "\u00B7 Reading main.cpp");
}

TEST(Approval, TheDecisionSummarySaysWhatWhoAndWhen) {
    const auto now = testing::new_york_now();
    struct Case {
        api::ApprovalDecision decision;
        const char* want;
    };
    const auto at = "2026-03-05T20:07:00Z";
    // 20:07 UTC is 3:07 PM in New York in early March, five hours behind. The true flag overrides
    // the choice, so "once" still reads as denied, without device or time. A time that is empty or
    // cannot be read is left out, another day adds its date, and an unknown choice is shown as it
    // stands.
    const Case cases[] = {
        {{"a", "once", "Apple Watch", false, at, ""}, "Approved once from Apple Watch, 3:07 PM"},
        {{"a", "once", "Apple Watch", true, at, ""}, "Denied \u2014 no answer"},
        {{"a", "deny", "", false, "later", ""}, "Denied"},
        {{"a", "always", "", false, at, ""}, "Always allowed, 3:07 PM"},
        {{"a", "session", "iPhone", false, "", ""}, "Allowed for this session from iPhone"},
        {{"a", "someday", "", false, "2026-03-01T20:07:00Z", ""}, "someday, Mar 1, 3:07 PM"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decision_summary(c.decision, now), c.want) << c.want;
    }
}

} // namespace
} // namespace varnel_desktop::view::model::thread
