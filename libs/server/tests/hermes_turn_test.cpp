/*
 * Checks how one turn is followed from stream events to its end. An event's data text goes through
 * parse_event, then apply updates the turn's state, hands progress to a callback and returns an
 * answer such as an approval or a failure. At the end finish uses up the state and gives the
 * session, outcome and text. The play helper runs a list of recorded events along that path on a
 * fresh turn, so the order in a list matters. The later tables fix the approval rules and how exit
 * reasons choose between a reply, a retry, a failure and missing credit.
 */
#include "server/hermes/turn.hpp"

#include <gtest/gtest.h>

namespace turn = varnel_server::hermes::turn;
namespace turn_progress = varnel_server::turn_progress;
using Choice = varnel_server::wire::ApprovalChoice;
using Outcome = turn::Finished::Outcome;

namespace {

// One event as it came on the stream: its name and its data text.
struct Recorded {
    std::string name;
    std::string data;
};

// What a run of events left behind: progress holds what the callback received, which may be
// nothing for an event, while answers gets one entry for each event that could be parsed. The
// empty session is a placeholder that play replaces before the first event.
struct Played {
    std::vector<turn_progress::Progress> progress;
    std::vector<turn::Applied> answers;
    turn::Turn state{""};
};

// Feeds the events to a fresh turn of the session "s0", as the stream reader does.
Played play(const std::vector<Recorded>& events) {
    Played played;
    played.state = turn::Turn("s0");
    for (const auto& event : events) {
        auto read = turn::parse_event(event.data);
        EXPECT_TRUE(read) << event.data << ": " << (read ? "" : read.error());
        // A failed parse has already been reported by the expectation above. Skipping the event
        // keeps the error result from being dereferenced and lets the remaining events run.
        if (!read) {
            continue;
        }
        played.answers.push_back(
            played.state.apply(event.name, std::move(*read),
                               [&](turn_progress::Progress p) { played.progress.push_back(std::move(p)); }));
    }
    return played;
}

turn::Finished finish(const std::vector<Recorded>& events) {
    // finish is called on an rvalue because it consumes the turn. The temporary Played lives until
    // the end of this statement, so its state can be moved from here.
    return std::move(play(events).state).finish();
}

// Gives the first approval among the answers, or null when there is none. The pointer refers into
// played.answers, so the Played must outlive it; the tests keep it in a local variable for that
// reason.
const turn::Approval* approval_in(const Played& played) {
    for (const auto& answer : played.answers) {
        if (const auto* found = std::get_if<turn::Approval>(&answer)) {
            return found;
        }
    }
    return nullptr;
}

// Used both as an exit reason and as an answer, because the outcome depends on where the text
// stands and which reason comes with it.
const std::string credit_refusal = "Your credit balance is too low to access the Anthropic API";

} // namespace

TEST(HermesStreamEvent, ATypedMemberOfAnotherTypeMakesTheEventUnreadable) {
    // These members have a fixed type, and one wrong type refuses the whole event instead of
    // dropping the member. The top level must be a single JSON object with no repeated member and
    // nothing after it.
    const char* unreadable[] = {
        R"({"model": 5})",
        R"({"delta": ["a"]})",
        R"({"already_streamed": "yes"})",
        R"({"runtime": "m"})",
        R"({"runtime": {"model": 1}})",
        R"({"run_id": "a", "run_id": "b"})", // a repeated member
        R"([1, 2])",
        R"("text")",
        R"(not json)",
        R"({"delta": "a"} trailing)",
    };
    for (const char* data : unreadable) {
        EXPECT_FALSE(turn::parse_event(data)) << data;
    }
}

TEST(HermesStreamEvent, NullIsAbsentAndUnknownMembersAreIgnored) {
    // Members with loose rules do not refuse the event: a string in smart_denied and 7.5 in
    // execution_generation both parse. What they mean is settled later, when an approval record is
    // made from them.
    const auto event = turn::parse_event(
        R"({"model": null, "runtime": {"model": "m2", "provider": "x"}, "delta": null, "choices": null,
            "smart_denied": "true", "execution_generation": 7.5, "unknown": {"deep": [1]}, "run_id": "r\ud800"})");
    ASSERT_TRUE(event) << event.error();
    EXPECT_EQ(event->model, std::nullopt);
    ASSERT_TRUE(event->runtime);
    EXPECT_EQ(event->runtime->model, "m2");
    EXPECT_EQ(event->delta, std::nullopt);
    EXPECT_FALSE(event->choices.has_value());
    ASSERT_TRUE(event->smart_denied); // any JSON value is kept as it is for the approval rules
    EXPECT_TRUE(event->smart_denied->is(varnel::json::Kind::string));
    EXPECT_EQ(event->run_id, "r\uFFFD"); // a lone surrogate escape is repaired, not refused
}

TEST(HermesTurnState, ModelSessionAndRunIdFollowTheirRules) {
    struct Case {
        const char* what;
        std::vector<Recorded> events;
        std::optional<std::string> model;
        std::string session;
        std::optional<std::string> run_id;
    };
    // An empty string counts as present but does not overwrite. In the first case "m1" is set,
    // then the empty model keeps the runtime's "m2" from being looked at, and "m1" stays. The
    // session works alike: "s1", then "s2", then an empty id that leaves "s2". A run id may come
    // from a tool or text event too, but once "r1" is set, "r2" is ignored.
    const Case cases[] = {
        {"an empty model hides the runtime's",
         {{"message", R"({"model": "m1"})"}, {"message", R"({"model": "", "runtime": {"model": "m2"}})"}},
         "m1",
         "s0",
         std::nullopt},
        {"the runtime's model stands in",
         {{"message", R"({"runtime": {"model": "m2"}})"}, {"message", R"({"runtime": {"model": ""}})"}},
         "m2",
         "s0",
         std::nullopt},
        {"a tool event does not move the session",
         {{"tool.started", R"({"session_id": "s1", "tool_name": "t"})"}},
         std::nullopt,
         "s0",
         std::nullopt},
        {"run and completion events move it",
         {{"run.failed", R"({"session_id": "s1"})"},
          {"assistant.completed", R"({"session_id": "s2"})"},
          {"run.started", R"({"session_id": ""})"}},
         std::nullopt,
         "s2",
         std::nullopt},
        {"the first run id stays",
         {{"message", R"({"run_id": ""})"},
          {"tool.started", R"({"run_id": "r1"})"},
          {"assistant.delta", R"({"run_id": "r2"})"}},
         std::nullopt,
         "s0",
         "r1"},
    };
    for (const auto& c : cases) {
        const auto played = play(c.events);
        EXPECT_EQ(played.state.model, c.model) << c.what;
        EXPECT_EQ(played.state.session, c.session) << c.what;
        EXPECT_EQ(played.state.run_id, c.run_id) << c.what;
    }
}

TEST(HermesTurnState, EachEventSendsItsProgress) {
    using turn_progress::Progress;
    struct Case {
        Recorded event;
        std::vector<Progress> sent;
    };
    // An approval request without a usable run id is reported as Denied, naming the command, else
    // the description, else "an action". With a run id it sends no progress, because the request
    // travels in the answer of apply instead. A started tool needs a name to be shown, while a
    // finished one is sent even with an empty name. Commentary marked already_streamed still
    // becomes a note.
    const Case cases[] = {
        {{"assistant.delta", R"({"delta": "Hel"})"}, {turn_progress::Text{"Hel"}}},
        {{"assistant.delta", R"({"delta": ""})"}, {}},
        {{"assistant.commentary", R"({"text": "Looking", "already_streamed": true})"},
         {turn_progress::Note{"Looking"}}},
        {{"assistant.commentary", R"({})"}, {}},
        {{"tool.started", R"({"tool_name": "search", "preview": "q=x"})"},
         {turn_progress::ToolStarted{"search", "q=x"}}},
        {{"tool.started", R"({"tool_name": "search"})"}, {turn_progress::ToolStarted{"search", ""}}},
        {{"tool.started", R"({"preview": "q=x"})"}, {}},
        {{"tool.completed", R"({})"}, {turn_progress::ToolFinished{"", false}}},
        {{"tool.completed", R"({"tool_name": "search"})"}, {turn_progress::ToolFinished{"search", false}}},
        {{"tool.failed", R"({"tool_name": "search"})"}, {turn_progress::ToolFinished{"search", true}}},
        {{"Tool.Started", R"({"tool_name": "search"})"}, {}}, // names are matched exactly
        {{"assistant.completed", R"({"content": "x"})"}, {}},
        {{"approval.request", R"({"command": "rm -rf build"})"}, {turn_progress::Denied{"rm -rf build"}}},
        {{"approval.request", R"({"command": "", "description": "Delete files"})"},
         {turn_progress::Denied{"Delete files"}}},
        {{"approval.request", R"({"run_id": ""})"}, {turn_progress::Denied{"an action"}}},
        {{"approval.request", R"({"run_id": "r1", "command": "ls"})"}, {}},
    };
    for (const auto& c : cases) {
        const auto played = play({c.event});
        EXPECT_EQ(played.progress, c.sent) << c.event.name << " " << c.event.data;
    }
}

// The failure is returned by apply for the event itself, without waiting for finish. When the
// event carries no message, the text falls back to "error".
TEST(HermesTurnState, AnErrorEventFailsTheTurn) {
    const auto with_message = play({{"error", R"({"message": "model overloaded"})"}});
    EXPECT_EQ(with_message.answers.back(), turn::Applied(turn::Failed{"model overloaded"}));
    const auto without = play({{"error", R"({})"}});
    EXPECT_EQ(without.answers.back(), turn::Applied(turn::Failed{"error"}));
}

TEST(HermesApprovalRequest, TheRecordTakesWhatHermesSent) {
    // The choices keep the order in which they were sent. From "always", "once", "always", 3,
    // "later" the repeat, the number and the unknown word fall away, and deny is added at the end
    // because it was not offered. The empty description becomes absent, so it cannot be mistaken
    // for real text.
    const auto played = play({{"approval.request", R"({"run_id": "r1", "request_id": "q1", "command": "rm x",
        "description": "", "pattern_key": "delete_files", "choices": ["always", "once", "always", 3, "later"],
        "smart_denied": true, "execution_generation": 7})"}});
    const auto* record = approval_in(played);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(*record, (turn::Approval{
                           .execution_generation = 7,
                           .run_id = "r1",
                           .ask = {.choices = {Choice::always, Choice::once, Choice::deny},
                                   .command = "rm x",
                                   .description = std::nullopt,
                                   .rule_key = "delete_files",
                                   .flagged = true},
                           .request_id = "q1",
                       }));
    EXPECT_TRUE(played.progress.empty());
}

TEST(HermesApprovalRequest, LooseValuesReadAsTheirRulesSay) {
    struct Case {
        std::string members;
        std::vector<Choice> choices;
        std::optional<std::uint64_t> generation;
        bool flagged;
        std::optional<std::string> rule_key;
    };
    // Expected when choices is absent or is no array, as with the string "once" or an object. An
    // empty array is different: it offers nothing, so deny alone remains. A deny that was sent
    // keeps its place and is not added twice.
    const std::vector<Choice> once_deny{Choice::once, Choice::deny};
    // The generation is taken from a whole JSON number that fits 64 unsigned bits.
    // 18446744073709551615 is the largest; one more reads as absent and does not wrap to 0, which
    // is itself a valid value. The flag needs a JSON true, so "true" and 1 leave it off. A blank
    // rule key is absent, with the no-break space counted as blank, but a key with other text
    // keeps its padding.
    const Case cases[] = {
        {R"("choices": "once")", once_deny, std::nullopt, false, std::nullopt},
        {R"("choices": [])", {Choice::deny}, std::nullopt, false, std::nullopt},
        {R"("choices": ["deny", "session"])",
         {Choice::deny, Choice::session},
         std::nullopt,
         false,
         std::nullopt},
        {R"("choices": {"once": true})", once_deny, std::nullopt, false, std::nullopt},
        {R"("execution_generation": 0)", once_deny, 0, false, std::nullopt},
        {R"("execution_generation": 18446744073709551615)", once_deny, UINT64_MAX, false, std::nullopt},
        {R"("execution_generation": 18446744073709551616)", once_deny, std::nullopt, false, std::nullopt},
        {R"("execution_generation": "7")", once_deny, std::nullopt, false, std::nullopt},
        {R"("execution_generation": -1)", once_deny, std::nullopt, false, std::nullopt},
        {R"("execution_generation": 7.5)", once_deny, std::nullopt, false, std::nullopt},
        {R"("smart_denied": "true")", once_deny, std::nullopt, false, std::nullopt},
        {R"("smart_denied": 1)", once_deny, std::nullopt, false, std::nullopt},
        {R"("pattern_key": " \u00a0 ")", once_deny, std::nullopt, false, std::nullopt},
        {R"("pattern_key": 5)", once_deny, std::nullopt, false, std::nullopt},
        {R"("pattern_key": " padded ")", once_deny, std::nullopt, false, " padded "},
    };
    for (const auto& c : cases) {
        // The run id makes each case yield an approval record; without it the request would end as
        // Denied and there would be no record to compare.
        const auto played = play({{"approval.request", R"({"run_id": "r1", )" + c.members + "}"}});
        const auto* record = approval_in(played);
        // Stops the test on null, since the checks below dereference the record.
        ASSERT_NE(record, nullptr) << c.members;
        EXPECT_EQ(record->ask.choices, c.choices) << c.members;
        EXPECT_EQ(record->execution_generation, c.generation) << c.members;
        EXPECT_EQ(record->ask.flagged, c.flagged) << c.members;
        EXPECT_EQ(record->ask.rule_key, c.rule_key) << c.members;
        EXPECT_EQ(record->ask.command, std::nullopt) << c.members;
        EXPECT_EQ(record->request_id, std::nullopt) << c.members;
    }
}

// The reason of a failed run is weighed before the answer. A transient reason retries even when
// there is an answer, and so does a missing reason. A final reason gives the answer if there is
// one and otherwise a failure without a retry. Other reasons also give the answer, but retry when
// there is none.
TEST(HermesTurnFinish, EndsAsTheEventsDecide) {
    struct Case {
        const char* what;
        std::vector<Recorded> events;
        Outcome outcome;
        std::string text;
    };
    // The reason is pasted into the JSON text unescaped, so a case must pass it already escaped.
    // The same holds for completed below: "\\n" in a case is a JSON escape and reaches the turn as
    // a line feed.
    const auto failed = [](std::string reason) {
        return Recorded{"run.failed", R"({"turn_exit_reason": ")" + reason + R"("})"};
    };
    const auto completed = [](std::string content) {
        return Recorded{"assistant.completed", R"({"content": ")" + content + R"("})"};
    };
    // Missing credit is found in the reason, or in the answer when the reason is not final. So the
    // refusal with "provider_error" ends as out_of_credit, its text trimmed and added after the
    // reason, while the same answer with "max_iterations_reached" is a plain reply. A cancellation
    // alone is a failure, but after "boom" the earlier reason still decides and the turn retries,
    // though the text says it was cancelled. Blank content counts as no answer, and then the queue
    // note takes the place of "empty reply".
    const Case cases[] = {
        {"no events", {}, Outcome::retry, "stream ended without a reply"},
        {"a reply", {completed("Watch: Hi\\n\\nHi there")}, Outcome::reply, "Watch: Hi\n\nHi there"},
        {"the last completion wins", {completed("first"), completed("second")}, Outcome::reply, "second"},
        {"a completion without content", {{"assistant.completed", "{}"}}, Outcome::failure, "empty reply"},
        {"a blank completion after a note",
         {{"run.queued", "{}"}, completed(" \\n ")},
         Outcome::failure,
         "turn queued behind another chat"},
        {"queued, then nothing", {{"run.queued", "{}"}}, Outcome::failure, "turn queued behind another chat"},
        {"cancelled", {{"run.cancelled", "{}"}}, Outcome::failure, "turn cancelled"},
        {"cancelled by the user",
         {{"run.cancelled", R"({"turn_exit_reason": "user_stop"})"}},
         Outcome::failure,
         "turn cancelled (user_stop)"},
        {"cancelled after a failure keeps the reason",
         {failed("boom"), {"run.cancelled", "{}"}},
         Outcome::retry,
         "turn cancelled"},
        {"a final reason with an answer",
         {completed("Done"), failed("budget_exhausted")},
         Outcome::reply,
         "Done"},
        {"a final reason without one",
         {failed("budget_exhausted")},
         Outcome::failure,
         "turn failed (budget_exhausted)"},
        {"a final reason with more after a word boundary",
         {failed("budget_exhausted: out of budget")},
         Outcome::failure,
         "turn failed (budget_exhausted: out of budget)"},
        {"not a final reason without the boundary",
         {completed("Partial"), failed("budget_exhaustedX")},
         Outcome::reply,
         "Partial"},
        {"final reasons are case-sensitive",
         {failed("Budget_Exhausted")},
         Outcome::retry,
         "turn failed (Budget_Exhausted)"},
        {"a transient reason in any case",
         {completed("Partial"), failed("Repeated_Outer_Errors(3): 429")},
         Outcome::retry,
         "turn failed (Repeated_Outer_Errors(3): 429)"},
        {"a transient reason that must be whole",
         {completed("Partial"), failed("EMPTY_RESPONSE_EXHAUSTED")},
         Outcome::retry,
         "turn failed (EMPTY_RESPONSE_EXHAUSTED)"},
        {"not transient with more after it",
         {completed("Partial"), failed("empty_response_exhausted!")},
         Outcome::reply,
         "Partial"},
        {"repeated errors that are not passing ones",
         {completed("Partial"), failed("repeated_outer_errors(2): 401")},
         Outcome::reply,
         "Partial"},
        {"another reason with an answer",
         {completed("Partial answer"), failed("boom")},
         Outcome::reply,
         "Partial answer"},
        {"another reason without one", {failed("boom")}, Outcome::retry, "turn failed (boom)"},
        {"no reason retries even with an answer",
         {completed("Done"), {"run.failed", "{}"}},
         Outcome::retry,
         "turn failed"},
        {"no credit in the reason",
         {completed("Done"), failed(credit_refusal)},
         Outcome::out_of_credit,
         "turn failed (" + credit_refusal + ")"},
        {"no credit in the answer",
         {completed("  " + credit_refusal + "\\n"), failed("provider_error")},
         Outcome::out_of_credit,
         "turn failed (provider_error): " + credit_refusal},
        {"an answer about credit after a final reason is an answer",
         {completed(credit_refusal), failed("max_iterations_reached")},
         Outcome::reply,
         credit_refusal},
    };
    for (const auto& c : cases) {
        const auto ended = finish(c.events);
        EXPECT_EQ(ended.outcome, c.outcome) << c.what;
        EXPECT_EQ(ended.text, c.text) << c.what;
    }
}

TEST(HermesTurnFinish, TheTurnEndsInTheSessionTheEventsNamed) {
    // The session named by run.started is carried into the result, although the completion names
    // none. Without events the turn keeps the session it was made with.
    const auto ended = finish({{"run.started", R"({"session_id": "s9", "run_id": "r1"})"},
                               {"assistant.completed", R"({"content": "Hi"})"}});
    EXPECT_EQ(ended, (turn::Finished{"s9", Outcome::reply, "Hi"}));
    EXPECT_EQ(finish({}).session, "s0");
}

// A final reason is matched from the start and must end at a word boundary, so more text may
// follow. A transient reason must match as a whole, except that repeated_outer_errors takes a
// count in brackets and then a message that has to name a passing error.
TEST(HermesExitReasons, ThePatternsKeepTheirSemantics) {
    EXPECT_TRUE(turn::is_final_reason("guardrail_halt"));
    EXPECT_TRUE(turn::is_final_reason("rebuilt_restart_limit_exceeded (3)"));
    EXPECT_FALSE(turn::is_final_reason(" guardrail_halt")); // anchored at the start
    // The letter after "halt" is more than one byte in UTF-8, so a boundary check that knows ASCII
    // letters alone would wrongly accept this reason.
    EXPECT_FALSE(turn::is_final_reason("guardrail_halté")); // a Unicode letter continues the word
    EXPECT_TRUE(turn::is_transient_reason("context_compression_timeout"));
    EXPECT_FALSE(turn::is_transient_reason("context_compression_timeout\n")); // `$` only at the very end
    EXPECT_TRUE(turn::is_transient_reason("repeated_outer_errors(4): Rate Limit hit"));
    EXPECT_TRUE(turn::is_transient_reason("repeated_outer_errors(4): request timed out"));
    EXPECT_TRUE(turn::is_transient_reason("repeated_outer_errors(4): 503"));
    EXPECT_FALSE(turn::is_transient_reason("repeated_outer_errors(4):\n503")); // `.` stops at a line feed
    // Without the bracketed count the reason does not match, even though 503 counts as a passing
    // error above.
    EXPECT_FALSE(turn::is_transient_reason("repeated_outer_errors: 503"));
}
