// Hermes turns end to end: the real server with the hermes destination against the fake Hermes on loopback.
// Messages become streamed turns whose steps and reply text reach the event feed, the thread goes on in its
// Hermes session, the turn limits end a turn, approval requests are listed, answered, timed out and denied
// when the stream drops them, a steered recording joins the running run, and a cancel stops it.

#include "server_fixture.hpp"
#include "tests/support/event_stream.hpp"
#include "tests/support/fake_hermes.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/server_process.hpp"

#include <atomic>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using namespace std::chrono_literals;
using nlohmann::json;
using server_test::heard;
using server_test::spoken;
using varnel_test::FakeHermes;
using varnel_test::Reply;
using varnel_test::ServerProcess;
using varnel_test::sse_comment;
using varnel_test::sse_event;
using varnel_test::TempDir;

namespace {

// The source line that goes in front of a typed message, with the blank line that parts the two.
// Tests add the text they sent to get the whole message Hermes should receive.
const std::string typed_on_mac = "[Varnel · Linux computer · typed]\n\n";

// How long the fake holds a stream back for the test at most; far longer than any step should take.
constexpr auto held = 30s;

// dump() without an indent puts the JSON on one line and escapes line breaks inside strings, so
// the data fits a single SSE data line.
std::string event(std::string_view name, const json& data) {
    return sse_event(name, data.dump());
}

// Runs the real server process against the scripted fake. A test first queues the stream, then
// calls start(), sends a message and waits for the status of its reply; the script has to be there
// before the turn asks for it. Tests with several cases reset server_ after each one, while the
// fake and its record of requests live on.
class HermesServer : public server_test::ServerTest {
protected:
    // This has to be in place before start(), which waits for the server to report that Hermes
    // answers.
    void SetUp() override {
        // Hermes counts as available when it lists its models.
        hermes_.model_options(Reply::json(200, R"({"providers":[{"slug":"lab","models":["a"]}]})"));
    }

    // Entries in extra replace the defaults of the same name. HOME is a temporary directory, which
    // keeps the real home directory out of the test.
    void start(const ServerProcess::Env& extra = {}) {
        ServerProcess::Env env{{"VARNEL_DESTINATION", "hermes"},
                               {"VARNEL_HERMES_URL", hermes_.url()},
                               {"VARNEL_HERMES_KEY", "k"},
                               {"HOME", home_.path().string()}};
        for (const auto& [name, value] : extra) {
            env[name] = value;
        }
        start_server(env);
        // Before this line is printed, a new thread might not go to Hermes, so no message may be
        // sent earlier.
        ASSERT_TRUE(server_->wait_for_output("Hermes answers: new threads go to it")) << server_->out();
    }

    // Suits only routes that are sent JSON: json::parse throws on an empty body or any other text.
    std::vector<json> bodies_to(std::string_view method, std::string_view path) const {
        std::vector<json> bodies;
        for (const auto& sent : hermes_.requests_to(method, path)) {
            bodies.push_back(json::parse(sent.body));
        }
        return bodies;
    }

    // The stream conditions call this on the fake's threads while the test calls it on its own.
    std::size_t count_of(std::string_view method, std::string_view path) const {
        return hermes_.requests_to(method, path).size();
    }

    // The Hermes session opened last.
    std::string created_session() const {
        // The id is read from the request body, so it is the one the server chose. Before a
        // session is opened the result is empty; a path built from it matches no request, and the
        // eventually() loops simply count 0 and try again.
        const auto created = bodies_to("POST", "/api/sessions");
        return created.empty() ? std::string() : created.back().value("id", "");
    }

    // Declared before the fake: the fake's answers wait on them until its threads have stopped.
    std::atomic<bool> tool_running_seen_{false};
    // Atomic because the test thread sets these flags while the fake's threads read them in their
    // stream conditions.
    std::atomic<bool> reply_seen_{false};
    std::atomic<bool> released_{false};
    TempDir home_;
    FakeHermes hermes_;
};

TEST_F(HermesServer, AMessageBecomesAStreamedTurnWhoseStepsAndTextArriveAsActivity) {
    const std::string run = "run_1";
    // The stream stops at two gates. The tool stays running until the feed has shown it that way,
    // and the turn is not completed until the feed has shown the whole streamed text. Without them
    // both states could pass before the test saw either.
    Reply stream = Reply::event_stream();
    stream.then(event("run.started", {{"run_id", run}}))
        .then(event("tool.started",
                    {{"run_id", run}, {"tool_name", "web_search"}, {"preview", "kitchen lights"}}))
        .wait_until([this] { return tool_running_seen_.load(); }, held)
        .then(event("tool.completed", {{"run_id", run}, {"tool_name", "web_search"}}))
        .then(event("assistant.delta", {{"run_id", run}, {"delta", "Watch: Lights on\n\nThe kitchen"}}))
        .then(sse_comment("keep-alive"))
        .then(event("assistant.delta", {{"run_id", run}, {"delta", " lights are on."}}))
        .wait_until([this] { return reply_seen_.load(); }, held)
        .then(event("assistant.completed", {{"run_id", run},
                                            {"model", "lab-large"},
                                            {"content", "Watch: Lights on\n\nThe kitchen lights are on."}}))
        .then(event("run.completed", {{"run_id", run}}));
    hermes_.stream(std::move(stream));
    start();

    // The feed is opened, and its response head awaited, before the message goes out, so the
    // turn's first activity can't slip past unseen.
    varnel_test::EventStream feed(port_, "/events", auth());
    ASSERT_TRUE(feed.head());
    const auto sent = message("turn on the lights");
    const std::string id = sent["id"];

    // The feed shows the tool running, then done with the reply text streamed after it.
    const json running_tool = {{"kind", "tool"}, {"text", "kitchen lights"}, {"status", "running"}};
    const json finished_tool = {{"kind", "tool"}, {"text", "kitchen lights"}, {"status", "done"}};
    // This loop drives the stream: each flag it sets opens one of the gates above. It waits at
    // most 20 s for an event, less than the 30 s a gate holds, so a stalled turn fails here and
    // not through a gate giving way.
    while (!reply_seen_) {
        const auto shown = feed.next_named("activity", 20s);
        ASSERT_TRUE(shown) << "the feed went quiet; running tool seen: " << tool_running_seen_;
        const auto turn = json::parse(shown->data);
        // The feed is not limited to one message, so activity that belongs to another capture is
        // passed over.
        if (turn["captureId"] != id) {
            continue;
        }
        const auto& steps = turn["steps"];
        if (std::find(steps.begin(), steps.end(), running_tool) != steps.end()) {
            tool_running_seen_ = true;
        }
        // The running tool must have been seen first, so the order of the two states is checked
        // too. The two deltas arrive joined, without the Watch: mark but with the short line still
        // on top; only the finished reply below splits them into reply and replyCompact.
        if (tool_running_seen_ && std::find(steps.begin(), steps.end(), finished_tool) != steps.end() &&
            turn["reply"] == "Lights on\n\nThe kitchen lights are on.") {
            reply_seen_ = true;
        }
    }

    const auto done = reply_of(id, "done");
    EXPECT_EQ(done["reply"], "The kitchen lights are on.");
    EXPECT_EQ(done["replyCompact"], "Lights on");
    EXPECT_EQ(done["destination"], "hermes");
    // run.completed names no session in this script, so the thread keeps the id that the server
    // made up when it opened the session.
    EXPECT_EQ(done["destinationRef"], created_session());
    EXPECT_TRUE(done["destinationRef"].get<std::string>().starts_with("varnel_")) << done.dump();
    // The name comes from the model field of assistant.completed. The request itself named no
    // model, as the check on its body below shows.
    EXPECT_EQ(done["resolvedModel"], "lab-large") << done.dump();

    // What went to Hermes: one session, then the message with its source line over the stream route.
    const auto streamed = hermes_.requests_to("POST", "/api/sessions/" + created_session() + "/chat/stream");
    ASSERT_EQ(streamed.size(), 1u);
    EXPECT_EQ(streamed[0].authorization, "Bearer k");
    const auto body = json::parse(streamed[0].body);
    EXPECT_EQ(body["message"], typed_on_mac + "turn on the lights");
    EXPECT_TRUE(body["system_message"].get<std::string>().starts_with("Reply format: ")) << body.dump();
    EXPECT_FALSE(body.contains("model")) << body.dump();
    // The plain chat is the way out when a stream ends without a reply. This stream had one, and
    // asking again would run the message twice.
    EXPECT_EQ(count_of("POST", "/api/sessions/" + created_session() + "/chat"), 0u);

    // The kept activity holds the finished tool.
    const auto kept = json::parse(request("GET", "/captures/" + id + "/activity").body);
    // The started and completed events of one tool make a single step whose status changes, not
    // two steps.
    ASSERT_EQ(kept["steps"].size(), 1u) << kept.dump();
    EXPECT_EQ(kept["steps"][0]["text"], "kitchen lights");
    EXPECT_EQ(kept["steps"][0]["status"], "done");
}

TEST_F(HermesServer, TheThreadsNextTurnGoesOnInTheSessionTheFirstEndedIn) {
    // Hermes moves the first turn on to a session of its own naming; the thread follows it. The thread's
    // second message, typed while the first turn runs, waits for it and is a turn of its own.
    Reply first = Reply::event_stream();
    // The first turn is held until the second message has been accepted, so the two are certain to
    // overlap.
    first.then(event("run.started", {{"run_id", "run_1"}}))
        .wait_until([this] { return released_.load(); }, held)
        .then(event("assistant.completed", {{"run_id", "run_1"}, {"content", "Watch: One\n\nOne."}}))
        .then(event("run.completed", {{"run_id", "run_1"}, {"session_id", "hermes_s2"}}));
    hermes_.stream(std::move(first));
    // The fake knows the run, so a steer would have had a target. The count of 0 at the end shows
    // that a message typed during a turn is queued and not steered into the run.
    hermes_.add_run("run_1", std::nullopt);
    start();

    const auto sent = message("first");
    const std::string thread = sent["conversationId"];
    ASSERT_TRUE(eventually(
        [&] { return count_of("POST", "/api/sessions/" + created_session() + "/chat/stream") == 1; }));
    const auto next = message("second", thread);
    released_ = true;

    // This id comes from session_id in run.completed and replaces the one the thread began with.
    // The second turn must post to its path, and no second session may be opened.
    EXPECT_EQ(reply_of(sent["id"], "done")["destinationRef"], "hermes_s2");
    const auto second = reply_of(next["id"], "done");
    // No stream was scripted for the second turn, so this is the fake's standard reply.
    EXPECT_EQ(second["reply"], "Done.");
    EXPECT_EQ(second["destinationRef"], "hermes_s2");

    EXPECT_EQ(count_of("POST", "/api/sessions"), 1u);
    const auto resumed = bodies_to("POST", "/api/sessions/hermes_s2/chat/stream");
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed[0]["message"], typed_on_mac + "second");
    EXPECT_EQ(count_of("POST", "/v1/runs/run_1/steer"), 0u);
}

TEST_F(HermesServer, AMissingStreamRouteFailsTheTurnWithoutThePlainChat) {
    // The star stands for the session id, which the server makes up and the test can't know
    // beforehand.
    hermes_.http().route("POST", "/api/sessions/*/chat/stream", Reply::text(404, "no such route"));
    start();
    const auto sent = message("hello");
    const auto failed = reply_of(sent["id"], "failed");
    EXPECT_TRUE(failed["reply"].get<std::string>().starts_with("[error] Hermes chat: HTTP 404 no such route"))
        << failed.dump();
    // The plain chat is for a stream that ended without a reply. Here Hermes refused the request
    // outright, and the refusal has to reach the user.
    EXPECT_EQ(count_of("POST", "/api/sessions/" + created_session() + "/chat"), 0u);
    EXPECT_TRUE(server_->wait_for_output("hermes failed: Hermes chat: HTTP 404 no such route"));
}

TEST_F(HermesServer, TheIdleAndOverallLimitsEndATurn) {
    struct Case {
        std::string name;
        ServerProcess::Env settings;
        std::function<Reply()> stream;
        std::string failure;
    };
    // Each case shortens one limit and leaves the other at its default, so the failure text tells
    // which of the two ended the turn.
    const Case cases[] = {
        {"silence past the idle limit",
         {{"VARNEL_HERMES_IDLE_TIMEOUT_S", "1"}},
         [] {
             // keep_open() holds the connection after the first event, so it is the silence that
             // ends the turn and not the end of the stream.
             Reply silent = Reply::event_stream();
             silent.then(event("run.started", {{"run_id", "run_1"}})).keep_open();
             return silent;
         },
         "Hermes chat: no progress for 1 s"},
        {"a turn that keeps talking past the overall limit",
         {{"VARNEL_HERMES_TIMEOUT_S", "2"}},
         [] {
             Reply chatty = Reply::event_stream();
             chatty.then(event("run.started", {{"run_id", "run_1"}}));
             // 200 comments at 200 ms each last 40 s, far beyond the 2 s limit, so the stream
             // can't run out of things to say before the turn is ended.
             for (int i = 0; i < 200; ++i) {
                 chatty.pause(200ms).then(sse_comment("keep-alive"));
             }
             return chatty.keep_open();
         },
         "Hermes chat: timed out after 2 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hermes_.stream(c.stream());
        start(c.settings);
        const auto sent = message("hello");
        const auto failed = reply_of(sent["id"], "failed");
        EXPECT_TRUE(failed["reply"].get<std::string>().starts_with("[error] " + c.failure)) << failed.dump();
        EXPECT_TRUE(failed["replyCompact"].get<std::string>().starts_with("Failed: " + c.failure))
            << failed.dump();
        // A limit is no reason to ask again over the plain chat.
        EXPECT_EQ(count_of("POST", "/api/sessions/" + created_session() + "/chat"), 0u);
        // The limits reach the server through its environment at start, so the next case needs a
        // new process.
        server_.reset();
    }
}

// An approval request of a Hermes run, as the tests below script it.
json approval_request(std::string_view run) {
    // The generation 3 differs from the 4 that the next test gives the run state. The number in a
    // post therefore tells whether it came from the request or was read again.
    return {{"run_id", run},
            {"request_id", "req_1"},
            {"execution_generation", 3},
            {"command", "rm -rf build"},
            {"description", "Deletes the build folder"},
            {"pattern_key", "recursive_delete"},
            {"choices", {"once", "session", "deny"}}};
}

std::string refusal(std::string_view code) {
    // Longer than the excerpt an error quotes, so only the whole body tells what the refusal is.
    return json{{"error", {{"message", std::string(400, 'x')}, {"code", code}}}}.dump();
}

TEST_F(HermesServer, AnApprovalRequestIsListedAndItsAnswerReachesTheRun) {
    struct Case {
        std::string name;
        std::vector<Reply> answers;             // what Hermes answers the approval posts with, in order
        std::vector<std::uint64_t> generations; // sent with each post
        bool stops_run; // the stream goes on once the run is stopped, else once the posts are in
        std::string outcome;
    };
    const std::string run = "run_7";
    // In the generations, 3 is the request's own value and 4 the one in the run state, so {3, 4}
    // stands for one look-up and one retry. The last case must end after that retry and not go on
    // asking.
    const Case cases[] = {
        {"taken at once", {}, {3}, false, "done"},
        {"answered already", {Reply::json(409, refusal("approval_not_pending"))}, {3}, false, "done"},
        {"a stale generation is read again and sent once more",
         {Reply::json(409, refusal("stale_generation"))},
         {3, 4},
         false,
         "done"},
        {"a second stale answer stops the run and fails the turn",
         {Reply::json(409, refusal("stale_generation")), Reply::json(409, refusal("stale_generation"))},
         {3, 4},
         true,
         "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake hands out queued replies in order and accepts a post once none is left. That is
        // why the third case queues a single refusal and its second post is taken.
        for (const auto& answer : c.answers) {
            hermes_.approval(answer);
        }
        hermes_.add_run(run, 4);
        // The fake keeps its record across cases, so the checks work from these starting counts.
        // The first two cases make one post each; the third starts at 2, adds its two generations
        // and expects 4.
        const std::size_t posts_before = count_of("POST", "/v1/runs/" + run + "/approval");
        const std::size_t stops_before = count_of("POST", "/v1/runs/" + run + "/stop");
        const std::size_t expected_posts = posts_before + c.generations.size();
        Reply stream = Reply::event_stream();
        stream.then(event("run.started", {{"run_id", run}}))
            .then(
                event("tool.started", {{"run_id", run}, {"tool_name", "terminal"}, {"preview", "ls build"}}))
            .then(event("tool.completed", {{"run_id", run}, {"tool_name", "terminal"}}))
            .then(event("approval.request", approval_request(run)))
            .wait_until(
                [&, stops_run = c.stops_run, expected_posts, stops_before] {
                    // The numbers of this case are captured by value, because the condition runs
                    // on a thread of the fake and not in step with the loop.
                    return stops_run ? count_of("POST", "/v1/runs/" + run + "/stop") > stops_before
                                     : count_of("POST", "/v1/runs/" + run + "/approval") >= expected_posts;
                },
                held)
            .then(event("assistant.completed", {{"run_id", run}, {"content", "Watch: Cleaned\n\nCleaned."}}))
            .then(event("run.completed", {{"run_id", run}}));
        hermes_.stream(std::move(stream));
        start();

        const auto sent = message("clean the build");
        const std::string id = sent["id"];
        const auto listed = wait_for_approval();
        ASSERT_EQ(listed.size(), 1u);
        const auto& approval = listed[0];
        // The event's command is shown as what, its description as the reason, and the choices are
        // passed on in their order. The entry in recent is the preview of the terminal step that
        // the stream sent before the request.
        EXPECT_EQ(approval["captureId"], id);
        EXPECT_EQ(approval["what"], "rm -rf build");
        EXPECT_EQ(approval["isCommand"], true);
        EXPECT_EQ(approval["reason"], "Deletes the build folder");
        EXPECT_EQ(approval["choices"], json::array({"once", "session", "deny"}));
        EXPECT_EQ(approval["risky"], false);
        EXPECT_EQ(approval["recent"], json::array({"ls build"}));

        const auto answered =
            request("POST", "/conversations/" + sent["conversationId"].get<std::string>() + "/approval",
                    json{{"choice", "session"}}.dump());
        // The status is 200 in all four cases, even where Hermes refuses twice. A failed delivery
        // shows only afterwards, in the status of the turn.
        ASSERT_EQ(answered.status, 200) << answered.body;
        const auto after = reply_of(id, c.outcome);
        ASSERT_EQ(after["replyStatus"], c.outcome) << after.dump();

        const auto posts = bodies_to("POST", "/v1/runs/" + run + "/approval");
        ASSERT_EQ(posts.size(), expected_posts);
        for (std::size_t i = 0; i < c.generations.size(); ++i) {
            // Both sides are written by nlohmann::json with sorted keys, so this compares the
            // fields and their values but not their order as sent.
            EXPECT_EQ(posts[posts_before + i].dump(), json({{"choice", "session"},
                                                            {"request_id", "req_1"},
                                                            {"execution_generation", c.generations[i]}})
                                                          .dump());
        }
        if (c.outcome == "done") {
            EXPECT_EQ(after["reply"], "Cleaned.");
            EXPECT_EQ(count_of("POST", "/v1/runs/" + run + "/stop"), stops_before);
        } else {
            // Sorted keys also put code before message in the quoted body, although refusal()
            // names the message first. The xxx is the start of the long message.
            EXPECT_TRUE(after["reply"].get<std::string>().starts_with(
                "[error] Hermes asked for approval and Varnel couldn't answer: Hermes approval: HTTP 409 "
                "{\"error\":{\"code\":\"stale_generation\",\"message\":\"xxx"))
                << after.dump();
            EXPECT_EQ(count_of("POST", "/v1/runs/" + run + "/stop"), stops_before + 1);
        }
        EXPECT_TRUE(pending_approvals().empty());
        server_.reset();
    }
}

TEST_F(HermesServer, AnApprovalNobodyAnswersIsDeniedAndTheRunToldWhy) {
    const std::string run = "run_7";
    // The run state has no generation, so the 3 in the deny further down can only come from the
    // request itself.
    hermes_.add_run(run, std::nullopt);
    // The stream goes on only when the reason has reached the run. The deny goes out before the
    // reason, so both are recorded by the time the turn is done and can be checked without
    // polling.
    Reply stream = Reply::event_stream();
    stream.then(event("run.started", {{"run_id", run}}))
        .then(event("approval.request", approval_request(run)))
        .wait_until([this, run] { return count_of("POST", "/v1/runs/" + run + "/steer") > 0; }, held)
        .then(event("assistant.completed", {{"run_id", run}, {"content", "Watch: Skipped\n\nSkipped it."}}))
        .then(event("run.completed", {{"run_id", run}}));
    hermes_.stream(std::move(stream));
    // The same 1 s has to turn up in the log line and in the text that the run is told.
    start({{"VARNEL_APPROVAL_TIMEOUT_S", "1"}});

    const auto sent = message("clean the build");
    ASSERT_EQ(wait_for_approval().size(), 1u);
    const auto done = reply_of(sent["id"], "done");
    EXPECT_EQ(done["reply"], "Skipped it.");
    EXPECT_TRUE(server_->wait_for_output("Denied — no answer in 1 s"));

    EXPECT_EQ(
        json(bodies_to("POST", "/v1/runs/" + run + "/approval")).dump(),
        json::array({{{"choice", "deny"}, {"request_id", "req_1"}, {"execution_generation", 3}}}).dump());
    const auto told = bodies_to("POST", "/v1/runs/" + run + "/steer");
    ASSERT_EQ(told.size(), 1u);
    // The [Varnel] mark stands where a user's steer would have its source line, since nobody spoke
    // or typed this text. It names the command and says how to carry on, because the run goes on
    // after the denial.
    EXPECT_EQ(told[0].dump(), json({{"input", "[Varnel] Your request to run rm -rf build was denied: nobody "
                                              "answered it within 1 s. Carry on without it, or say what you "
                                              "need and ask again later."}})
                                  .dump());
}

TEST_F(HermesServer, AStreamThatDropsDeniesTheApprovalItLeftPending) {
    const std::string run = "run_9";
    // There is no keep_open() and no run.completed after the gate, so the stream simply ends in
    // the middle of the turn once released_ is set.
    Reply stream = Reply::event_stream();
    stream.then(event("run.started", {{"run_id", run}}))
        .then(event("approval.request", approval_request(run)))
        .wait_until([this] { return released_.load(); }, held);
    hermes_.stream(std::move(stream));
    start();

    const auto sent = message("clean the build");
    ASSERT_EQ(wait_for_approval().size(), 1u);
    // Set only after the request was listed; a stream that dropped sooner might have left nothing
    // to deny.
    released_ = true;

    // The stream ended with no reply: the plain chat is asked once, and nobody is left to answer the request.
    const auto done = reply_of(sent["id"], "done");
    EXPECT_EQ(done["reply"], "Done.");
    EXPECT_TRUE(server_->wait_for_output("stream ended without a reply; retrying through /chat"));
    // The deny can arrive after the turn is already done, so its count is polled and not read
    // once.
    ASSERT_TRUE(eventually([&] { return count_of("POST", "/v1/runs/" + run + "/approval") == 1; }));
    EXPECT_EQ(bodies_to("POST", "/v1/runs/" + run + "/approval")[0].dump(),
              json({{"choice", "deny"}, {"request_id", "req_1"}, {"execution_generation", 3}}).dump());
    EXPECT_TRUE(pending_approvals().empty());
}

TEST_F(HermesServer, ARecordingEndedToSteerJoinsTheRunningRun) {
    const std::string run = "run_1";
    hermes_.add_run(run, std::nullopt);
    // The stream can't finish before the steer arrives, so the run is certain to be going on while
    // the recording is made and ended.
    Reply stream = Reply::event_stream();
    stream.then(event("run.started", {{"run_id", run}}))
        .wait_until([this, run] { return count_of("POST", "/v1/runs/" + run + "/steer") > 0; }, held)
        .then(event("assistant.completed", {{"run_id", run}, {"content", "Watch: Both\n\nBoth done."}}))
        .then(event("run.completed", {{"run_id", run}}));
    hermes_.stream(std::move(stream));
    start();

    const auto first = message("book a table");
    const std::string id = first["id"];
    const std::string thread = first["conversationId"];
    // A recorded stream request shows that the first turn has reached Hermes. A recording that
    // ended earlier might find no run to join.
    ASSERT_TRUE(eventually(
        [&] { return count_of("POST", "/api/sessions/" + created_session() + "/chat/stream") == 1; }));

    const std::string steering = "00000002-0000-4000-8000-000000000002";
    // A recording takes three steps: it is created, its audio is sent in chunks numbered from 0,
    // and it is ended with the count of those chunks. The conversationId ties it to the thread
    // with the running turn, and steer in the last step asks to join that turn.
    json create{{"id", steering},
                {"device", "watch"},
                {"startedAt", "2026-03-01T10:00:00.000Z"},
                {"conversationId", thread}};
    ASSERT_EQ(request("POST", "/captures", create.dump()).status, 201);
    // The chunk is raw audio and not JSON, so its request is put together here with a content type
    // of its own.
    auto headers = auth();
    headers.emplace_back("Content-Type", "application/octet-stream");
    const auto chunk = varnel_test::http_request(port_, "POST", "/captures/" + steering + "/chunks?seq=0",
                                                 headers, spoken("for four people"));
    ASSERT_TRUE(chunk && chunk->status == 200);
    const auto ended =
        request("POST", "/captures/" + steering + "/end", json{{"chunkCount", 1}, {"steer", true}}.dump());
    ASSERT_EQ(ended.status, 200) << ended.body;

    // The recording ends with a status of its own, and steeredInto names the capture whose run
    // took the words. The reply belongs to that capture.
    const auto steered = reply_of(steering, "steered");
    EXPECT_EQ(steered["replyStatus"], "steered") << steered.dump();
    EXPECT_EQ(steered.value("steeredInto", ""), id);
    const auto done = reply_of(id, "done");
    EXPECT_EQ(done["reply"], "Both done.");

    const auto told = bodies_to("POST", "/v1/runs/" + run + "/steer");
    ASSERT_EQ(told.size(), 1u);
    const std::string input = told[0]["input"];
    // The rest of the source line is left open, so the test checks its two ends: the device in
    // front, and behind the blank line the transcript of the recording.
    EXPECT_TRUE(input.starts_with("[Varnel · watch · ")) << input;
    EXPECT_TRUE(input.ends_with("\n\n" + heard("for four people"))) << input;
    // The steered recording started no turn of its own.
    EXPECT_EQ(count_of("POST", "/api/sessions"), 1u);
}

TEST_F(HermesServer, ACancelStopsTheRunAndItIsNotAskedAgain) {
    const std::string run = "run_1";
    // Registers the run as active. The stop request makes it inactive, and that is what opens the
    // gate of the stream below.
    hermes_.add_run(run, std::nullopt);
    Reply stream = Reply::event_stream();
    // The stream ends without a word once the run is stopped, which would otherwise be asked again.
    stream.then(event("run.started", {{"run_id", run}}))
        .wait_until([this, run] { return !hermes_.run_active(run); }, held);
    hermes_.stream(std::move(stream));
    start();

    const auto sent = message("write a long essay");
    const std::string id = sent["id"];
    // The cancel has to wait until Hermes has the stream request; before that there would be no
    // run to stop.
    ASSERT_TRUE(eventually(
        [&] { return count_of("POST", "/api/sessions/" + created_session() + "/chat/stream") == 1; }));
    const auto cancelled = request("POST", "/captures/" + id + "/cancel");
    ASSERT_EQ(cancelled.status, 200) << cancelled.body;
    EXPECT_EQ(json::parse(cancelled.body)["capture"]["replyStatus"], "cancelled");

    // The stop may reach Hermes after the cancel was answered, so it is polled for.
    ASSERT_TRUE(eventually([&] { return count_of("POST", "/v1/runs/" + run + "/stop") == 1; }));
    EXPECT_EQ(bodies_to("POST", "/v1/runs/" + run + "/stop")[0], json::object());
    // The thread goes on once the stopped turn has ended: its next message gets a turn and a reply.
    const auto next = message("never mind", sent["conversationId"].get<std::string>());
    EXPECT_EQ(reply_of(next["id"], "done")["reply"], "Done.");

    // Read once the next turn is done, when the stopped one has ended as well. The silent end of
    // its stream must not have turned cancelled into failed or done, or left a reply behind.
    const auto after = capture(id);
    EXPECT_EQ(after["replyStatus"], "cancelled");
    EXPECT_TRUE(after["reply"].is_null()) << after.dump();
    // Looks through the whole record, whatever the session. The stream route ends in /chat/stream,
    // so only a call to the plain chat would match.
    for (const auto& sent_to : hermes_.requests()) {
        EXPECT_FALSE(sent_to.path.ends_with("/chat")) << sent_to.path;
    }
}

} // namespace
