// Agent turns over HTTP against the real server with the echo agent: replies to typed messages and to ended
// recordings, the running turn taking a steered recording, cancelling, the provider pretending to be out of
// credit, and approvals answered, refused and timed out.
#include "server_fixture.hpp"
#include "tests/support/event_stream.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using nlohmann::json;
using server_test::capture_id;
using server_test::heard;
using server_test::spoken;
using varnel_test::ServerProcess;

namespace {

// No SetUp is added here, so each test calls start first, with the settings it needs, before it
// sends anything.
class EchoTurns : public server_test::ServerTest {
protected:
    void start(const ServerProcess::Env& extra = {}) {
        // The echo destination goes in first and the extra settings are assigned over it, so a
        // test that passes VARNEL_DESTINATION itself replaces the default.
        ServerProcess::Env env{{"VARNEL_DESTINATION", "echo"}};
        for (const auto& [name, value] : extra) {
            env[name] = value;
        }
        start_server(env);
    }

    // A recording of the words, streamed and ended; the answer of its end.
    json record(int n, const std::string& words, json end = json::object()) {
        // The helper reports failures with EXPECT, because the ASSERT macros need a function that
        // returns void. A failed step therefore doesn't stop the ones after it, and a last answer
        // that isn't JSON makes the parse throw.
        const std::string id = capture_id(n);
        json create{{"id", id}, {"device", "watch"}, {"startedAt", "2026-03-01T10:00:00.000Z"}};
        EXPECT_EQ(request("POST", "/captures", create.dump()).status, 201);
        const std::string audio = spoken(words);
        auto headers = auth();
        headers.emplace_back("Content-Type", "application/octet-stream");
        const auto chunk =
            varnel_test::http_request(port_, "POST", "/captures/" + id + "/chunks?seq=0", headers, audio);
        EXPECT_TRUE(chunk && chunk->status == 200);
        // The caller's fields in end travel along with the count, but a chunkCount among them is
        // overwritten: the whole audio went out as the one chunk with seq 0, so the count has to
        // be 1.
        end["chunkCount"] = 1;
        const auto ended = request("POST", "/captures/" + id + "/end", end.dump());
        EXPECT_EQ(ended.status, 200) << ended.body;
        return json::parse(ended.body);
    }
};

TEST_F(EchoTurns, TypedTextAndRepliesAreLoggedOnlyAtDebug) {
    // words tells whether the message and its reply must show up in the output under that filter;
    // where it is false, they must not.
    struct Case {
        const char* filter;
        bool words;
    };
    // An empty filter is the default level.
    for (const Case c : {Case{"", false}, Case{"info", false}, Case{"info,captures=debug", true}}) {
        start({{"VARNEL_LOG", c.filter}});
        const auto sent = message("the code is 4711 behind the clock");
        EXPECT_EQ(reply_of(sent["id"], "done")["reply"], "echo: the code is 4711 behind the clock");
        // Both log lines have to be out before the words are looked for. The output comes from
        // another process, so a search for 4711 made too early would find nothing and pass without
        // having shown anything.
        ASSERT_TRUE(server_->wait_for_output("typed (")) << c.filter;
        ASSERT_TRUE(server_->wait_for_output("echo replied in ")) << c.filter;
        if (c.words) {
            // The characters before the words tie each match to its own line: the first is the
            // typed message, the second the reply with its "echo: " in front. Searching for 4711
            // alone could be satisfied twice by the same line.
            EXPECT_TRUE(server_->wait_for_output("): the code is 4711")) << server_->out();
            EXPECT_TRUE(server_->wait_for_output(": echo: the code is 4711")) << server_->out();
        } else {
            EXPECT_EQ(server_->out().find("4711"), std::string::npos) << "VARNEL_LOG=" << c.filter << "\n"
                                                                      << server_->out();
        }
    }
}

TEST_F(EchoTurns, ATypedMessageIsAnsweredThroughPendingToDone) {
    start();
    // The feed is opened and its model event read before the message is sent. Subscribing
    // afterwards could miss the pending state, and the search for it further down would fail at
    // random.
    varnel_test::EventStream feed(port_, "/events", auth());
    ASSERT_TRUE(feed.head());
    ASSERT_TRUE(feed.next_named("model"));

    const auto sent = message("hello there. and more");
    const std::string id = sent["id"];
    const auto done = reply_of(id, "done");
    EXPECT_EQ(done["reply"], "echo: hello there. and more");
    EXPECT_EQ(done["replyCompact"], "echo: hello there. and more");
    EXPECT_EQ(done["destination"], "echo");
    EXPECT_EQ(done["destinationRef"], "echo_" + id);

    // The feed shows the capture pending before it shows it answered.
    std::vector<std::string> statuses;
    // Collects the statuses of this capture until done shows up; events about other captures are
    // skipped. The empty check comes first because back() on an empty vector is undefined, and a
    // missing event ends the test through the assertion instead of looping on.
    while (statuses.empty() || statuses.back() != "done") {
        const auto event = feed.next_named("");
        ASSERT_TRUE(event) << "statuses so far: " << statuses.size();
        const auto shown = json::parse(event->data);
        if (shown["id"] == id) {
            statuses.push_back(shown["replyStatus"]);
        }
    }
    // The loop stops at the first done, so a pending found anywhere in the list came before it.
    // The number of announcements isn't checked, since a capture may be announced more than once
    // in the same state.
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "pending"), statuses.end());
    EXPECT_TRUE(server_->wait_for_output("echo replied in"));

    // The kept activity holds the echo agent's steps.
    const auto kept = json::parse(request("GET", "/captures/" + id + "/activity").body);
    ASSERT_FALSE(kept["steps"].empty());
    EXPECT_EQ(kept["steps"][0]["text"], "echo: reading it back");
}

TEST_F(EchoTurns, AnEndedRecordingIsAnsweredWithItsTranscript) {
    start();
    const auto ended = record(1, "turn on the lights");
    EXPECT_EQ(ended["transcript"], heard("turn on the lights"));
    const auto done = reply_of(capture_id(1), "done");
    // The reply is compared with what heard gives for the words, the same value the transcript was
    // held against, so this checks that the agent was given the transcript.
    EXPECT_EQ(done["reply"], "echo: " + heard("turn on the lights"));
}

TEST_F(EchoTurns, ARecordingEndedToSteerJoinsTheTurnThatIsThinkingItOver) {
    start();
    const auto first = message("please think it over");
    const std::string id = first["id"];
    // The steered recording goes into the running turn of its thread.
    json create{{"id", capture_id(2)},
                {"device", "watch"},
                {"startedAt", "2026-03-01T10:00:00.000Z"},
                {"conversationId", id}};
    ASSERT_EQ(request("POST", "/captures", create.dump()).status, 201);
    // The thinking turn reports its first step as it starts to run; then the steer finds it.
    ASSERT_FALSE(activity_with_steps(id)["steps"].empty());
    const std::string audio = spoken("and bring milk");
    // The steps of record are spelled out here, since that helper sends no conversationId and
    // would leave no room to wait for the running turn between creating the capture and ending it.
    auto headers = auth();
    ASSERT_TRUE(varnel_test::http_request(port_, "POST", "/captures/" + capture_id(2) + "/chunks?seq=0",
                                          headers, audio));
    const auto ended = request("POST", "/captures/" + capture_id(2) + "/end",
                               json{{"chunkCount", 1}, {"steer", true}}.dump());
    ASSERT_EQ(ended.status, 200) << ended.body;

    const auto steered = reply_of(capture_id(2), "steered");
    // The steered recording gets no turn of its own: it ends as steered and names the capture
    // whose turn took it. Its words come back in that capture's reply, as a second echo on a new
    // line.
    EXPECT_EQ(steered["steeredInto"], id);
    const auto done = reply_of(id, "done");
    EXPECT_EQ(done["reply"], "echo: please think it over\necho: " + heard("and bring milk"));
}

TEST_F(EchoTurns, ACancelledTurnStoresNoReply) {
    start();
    const auto sent = message("think it over, slowly");
    const std::string id = sent["id"];
    ASSERT_FALSE(activity_with_steps(id)["steps"].empty()); // the turn runs
    const auto cancelled = request("POST", "/captures/" + id + "/cancel");
    ASSERT_EQ(cancelled.status, 200) << cancelled.body;
    // The answer to the cancel already carries the new status; the capture is read again further
    // down to see that it stays that way.
    EXPECT_EQ(json::parse(cancelled.body)["capture"]["replyStatus"], "cancelled");
    EXPECT_TRUE(server_->wait_for_output("cancelled"));

    // The thread goes on: its next message is answered.
    const auto next = message("and now this", id);
    EXPECT_EQ(reply_of(next["id"], "done")["reply"], "echo: and now this");
    // The thread's turns run one after the other, so the cancelled one is over by now, and left no reply.
    const auto after = capture(id);
    EXPECT_EQ(after["replyStatus"], "cancelled");
    EXPECT_TRUE(after["reply"].is_null());
}

TEST_F(EchoTurns, ANewSubscriberIsShownTheTurnInProgress) {
    start();
    const auto sent = message("think it over for a while");
    const std::string id = sent["id"];
    ASSERT_EQ(reply_of(id, "pending")["replyStatus"], "pending");
    // A step has to exist before the feed is opened, because the subscriber is expected to be
    // shown it in its second event.
    ASSERT_FALSE(activity_with_steps(id)["steps"].empty());

    varnel_test::EventStream feed(port_, "/events", auth());
    ASSERT_TRUE(feed.head());
    // Reading with plain next, event by event, pins the order: the model first, then the activity
    // of the running turn, with nothing between them.
    const auto first = feed.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "model");
    const auto turn = feed.next();
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->name, "activity");
    const auto shown = json::parse(turn->data);
    EXPECT_EQ(shown["captureId"], id);
    EXPECT_EQ(shown["steps"][0]["text"], "echo: reading it back");
}

TEST_F(EchoTurns, ADelayedReplyTakesItsTime) {
    start({{"VARNEL_ECHO_DELAY_MS", "600"}});
    // The clock is read before the message is sent, so the span covers the whole delay. Only a
    // lower bound is checked: a slow machine can make the reply later, but not earlier than the
    // 600 ms.
    const auto before = std::chrono::steady_clock::now();
    const auto sent = message("slow one");
    const auto done = reply_of(sent["id"], "done");
    EXPECT_EQ(done["reply"], "echo: slow one");
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(600));
}

TEST_F(EchoTurns, AProviderOutOfCreditKeepsTheMessageWaiting) {
    start();
    // The wording of the message brings this case about; start is given no setting for it.
    const auto sent = message("Pretend You're Out Of Credit");
    const auto waiting = reply_of(sent["id"], "waiting");
    EXPECT_EQ(waiting["replyStatus"], "waiting");
    EXPECT_EQ(waiting["replyCompact"], "Saved. The agent's provider is out of credit");
    EXPECT_NE(waiting["reply"].get<std::string>().find("is out of credit"), std::string::npos);
    EXPECT_TRUE(server_->wait_for_error("the provider is out of credit, so it waits to go again"));
    EXPECT_TRUE(server_->wait_for_output("trying the agent again in 5 min"));

    // After a restart the waiting line is tried again at once.
    server_.reset();
    start();
    EXPECT_TRUE(server_->wait_for_output("1 capture(s) waiting for the agent; trying again"));
    EXPECT_TRUE(server_->wait_for_output("trying the agent again"));
    // The capture is asked for by the id it had before the restart, so the message and its waiting
    // state must have outlived the first process.
    EXPECT_EQ(reply_of(sent["id"], "waiting")["replyStatus"], "waiting");
}

TEST_F(EchoTurns, AnApprovalIsAnsweredOnceAndOnlyWithAChoiceItTakes) {
    start();
    const auto sent = message("ask for approval only once");
    const std::string id = sent["id"];
    const auto listed = wait_for_approval();
    ASSERT_EQ(listed.size(), 1u);
    const auto& approval = listed[0];
    EXPECT_EQ(approval["captureId"], id);
    EXPECT_EQ(approval["what"], "python3 -c 'print(42)'");
    EXPECT_EQ(approval["choices"], json::array({"once", "deny"}));
    EXPECT_EQ(approval["risky"], true);

    const std::string answer_path = "/conversations/" + id + "/approval";
    // The refused answer goes first on purpose: it must leave the approval open, which the
    // accepted answer after it shows. The error lists the same choices the approval was announced
    // with.
    const auto refused = request("POST", answer_path, json{{"choice", "always"}}.dump());
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(json::parse(refused.body)["error"],
              "always isn't one of the answers this approval takes (once, deny)");

    const auto answered = request("POST", answer_path, json{{"choice", "once"}}.dump());
    ASSERT_EQ(answered.status, 200) << answered.body;
    const auto decision = json::parse(answered.body)["decision"];
    EXPECT_EQ(decision["by"], "Desktop");
    EXPECT_EQ(decision["timedOut"], false);

    // Repeating the very same choice is still a conflict, not a silent success, and the error
    // tells which decision stands.
    const auto again = request("POST", answer_path, json{{"choice", "once"}}.dump());
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(json::parse(again.body)["error"], "it was answered already: Approved once from Desktop");

    // The turn was held up by the approval, so its reply has two parts: the echo of the message
    // and the outcome of the question.
    EXPECT_EQ(reply_of(id, "done")["reply"], "echo: ask for approval only once\necho: approved (once)");
    EXPECT_TRUE(pending_approvals().empty());

    // No capture 99 was created, so this is a 404, whereas a known conversation whose approval is
    // settled gives the 409 above.
    const auto unknown =
        request("POST", "/conversations/" + capture_id(99) + "/approval", json{{"choice", "deny"}}.dump());
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(json::parse(unknown.body)["error"], "unknown conversation");
}

TEST_F(EchoTurns, AnUnansweredApprovalIsDeniedAtItsTimeOut) {
    // One second is short enough to wait out in a test, while it leaves time to see the approval
    // listed as pending before it is denied.
    start({{"VARNEL_APPROVAL_TIMEOUT_S", "1"}});
    const auto sent = message("ask for approval");
    const std::string id = sent["id"];
    ASSERT_EQ(wait_for_approval().size(), 1u);
    // Nobody answers here, yet the turn still ends as done: the time-out counts as a denial and
    // the agent finishes its reply with it.
    const auto done = reply_of(id, "done");
    EXPECT_EQ(done["reply"], "echo: ask for approval\necho: denied (no answer)");
    EXPECT_TRUE(server_->wait_for_output("Denied — no answer in 1 s"));

    // A late answer meets the same 409 as a second one, so once can't overturn the denial.
    const auto late = request("POST", "/conversations/" + id + "/approval", json{{"choice", "once"}}.dump());
    EXPECT_EQ(late.status, 409);
    EXPECT_EQ(json::parse(late.body)["error"], "it was answered already: Denied — no answer");
}

} // namespace
