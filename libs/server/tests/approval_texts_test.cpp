// The texts of approval cards and decisions, and the list of recent decisions.
#include "server/captures/approval_texts.hpp"

#include <gtest/gtest.h>

using namespace varnel_server;
using namespace varnel_server::captures::approvals;
using wire::ApprovalChoice;

namespace {

traits::ApprovalAsk ask(std::optional<std::string> command, std::optional<std::string> description,
                        std::optional<std::string> rule_key, std::vector<ApprovalChoice> choices = {},
                        bool flagged = false) {
    traits::ApprovalAsk a;
    a.command = std::move(command);
    a.description = std::move(description);
    a.rule_key = std::move(rule_key);
    a.choices = std::move(choices);
    a.flagged = flagged;
    return a;
}

// `what` is fixed to "ls", the text that step_text shows after the colon.
wire::ApprovalDecision decision(std::string conversation, std::string id, ApprovalChoice choice,
                                std::string by = "Watch", bool timed_out = false) {
    wire::ApprovalDecision d;
    d.id = std::move(id);
    d.conversation_id = std::move(conversation);
    d.choice = choice;
    d.by = std::move(by);
    d.timed_out = timed_out;
    d.what = "ls";
    return d;
}

} // namespace

TEST(ApprovalTexts, DeviceNames) {
    // A given name has its ends trimmed and its inner runs of blanks, line breaks included, made
    // into one blank. An empty or blank name becomes "another device", and so does "unknown", the
    // default device of a capture. The 40 letters are cut to 31 and an ellipsis, 32 characters
    // together.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"watch", "Watch"},
        {"Apple Watch", "Watch"},
        {"phone", "iPhone"},
        {"iPhone", "iPhone"},
        {"desktop", "Desktop"},
        {"Desktop", "Desktop"},
        {"  Kitchen\n iPad ", "Kitchen iPad"},
        {"", "another device"},
        {"unknown", "another device"},
        {" \t", "another device"},
        {std::string(40, 'x'), std::string(31, 'x') + "…"},
    };
    for (const auto& [device, shown] : cases) {
        EXPECT_EQ(device_name(device), shown) << device;
    }
}

TEST(ApprovalTexts, WhatReasonAndRisk) {
    // With a command and a description, the command is what is asked and the description is the
    // reason, so the rule key goes unused.
    const auto both = ask("rm -rf build", "delete the build  folder", "file_delete", {ApprovalChoice::once});
    EXPECT_EQ(what(both), "rm -rf build");
    EXPECT_EQ(reason(both), "Delete the build folder");

    // Without a command the description becomes what is asked. It is not repeated as the reason:
    // the rule key takes that place, with its underscore and hyphen turned into blanks.
    const auto key_only = ask(std::nullopt, "write a file", "script_execution-now");
    EXPECT_EQ(what(key_only), "write a file");
    EXPECT_EQ(reason(key_only), "Script execution now");

    const auto bare = ask(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(what(bare), "an action");
    EXPECT_EQ(reason(bare), "It needs your approval");
    // The first letter is made a capital outside ASCII too.
    EXPECT_EQ(reason(ask("x", std::nullopt, "éclair_run")), "Éclair run");

    // An ask counts as risky unless it offers "session" or "always"; offering nothing is risky as
    // well. The flag outweighs such an offer, as the last case shows.
    EXPECT_TRUE(risky(ask("x", {}, {}, {ApprovalChoice::once, ApprovalChoice::deny})));
    EXPECT_TRUE(risky(bare));
    EXPECT_FALSE(risky(ask("x", {}, {}, {ApprovalChoice::once, ApprovalChoice::session})));
    EXPECT_FALSE(risky(ask("x", {}, {}, {ApprovalChoice::always})));
    EXPECT_TRUE(risky(ask("x", {}, {}, {ApprovalChoice::session}, true)));
}

TEST(ApprovalTexts, MinutesOfferedAndDecisions) {
    using std::chrono::seconds;
    // From 60 seconds on the time is shown in whole minutes, and 90 seconds, which is 1.5 minutes,
    // gives 2. Below that it stays in seconds.
    EXPECT_EQ(minutes(seconds(600)), "10 min");
    EXPECT_EQ(minutes(seconds(90)), "2 min");
    EXPECT_EQ(minutes(seconds(60)), "1 min");
    EXPECT_EQ(minutes(seconds(59)), "59 s");
    EXPECT_EQ(minutes(seconds(45)), "45 s");
    EXPECT_EQ(offered({ApprovalChoice::once, ApprovalChoice::deny}), "once, deny");
    EXPECT_EQ(offered({}), "");

    const auto answered = decision("t", "a", ApprovalChoice::once, "Watch");
    EXPECT_EQ(decision_text(answered), "Approved once from Watch");
    // The time limit is passed here too but left out of the text; it shows up for the timed-out
    // decision below.
    EXPECT_EQ(step_text(answered, seconds(600)), "Approved once from Watch: ls");
    EXPECT_EQ(decision_text(decision("t", "a", ApprovalChoice::session, "iPhone")),
              "Allowed for this session from iPhone");
    EXPECT_EQ(decision_text(decision("t", "a", ApprovalChoice::always, "Desktop")),
              "Always allowed from Desktop");
    const auto timed_out = decision("t", "a", ApprovalChoice::deny, "", true);
    EXPECT_EQ(decision_text(timed_out), "Denied — no answer");
    EXPECT_EQ(step_text(timed_out, seconds(600)), "Denied — no answer in 10 min: ls");
    EXPECT_EQ(
        timed_out_message("ls", seconds(45)),
        "[Varnel] Your request to run ls was denied: nobody answered it within 45 s. Carry on without it, "
        "or say what you need and ask again later.");
}

TEST(Decided, FindsTheNewestOfAThreadAndKeepsTwenty) {
    Decided decided;
    decided.keep(decision("t1", "AAAA", ApprovalChoice::once));
    decided.keep(decision("t2", "bbbb", ApprovalChoice::deny));
    decided.keep(decision("t1", "cccc", ApprovalChoice::always));

    // Without an id the newest decision of the thread is found. With one, the case of letters is
    // ignored, but the thread must still match: "bbbb" belongs to t2 and is not found for t1.
    EXPECT_EQ(decided.find("t1", std::nullopt)->id, "cccc");
    EXPECT_EQ(decided.find("t1", std::string("aaaa"))->id, "AAAA");
    EXPECT_FALSE(decided.find("t1", std::string("bbbb")));
    EXPECT_FALSE(decided.find("t3", std::nullopt));

    // The twenty places are shared by the threads: these entries push out the three kept before,
    // and "0" is then the oldest one left, the next to go.
    for (int i = 0; i < 20; ++i) {
        decided.keep(decision("t9", std::to_string(i), ApprovalChoice::once));
    }
    EXPECT_FALSE(decided.find("t1", std::nullopt));
    EXPECT_EQ(decided.find("t9", std::string("0"))->id, "0");
    decided.keep(decision("t9", "20", ApprovalChoice::once));
    EXPECT_FALSE(decided.find("t9", std::string("0")));
}
