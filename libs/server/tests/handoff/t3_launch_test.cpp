// Launching a handoff through the T3 client against the T3 Code double: what the launch sends and the
// receipt it makes, and for every way it can fail whether the task may exist (`uncertain`) and what the
// user is told.

#include "common/crypto.hpp"
#include "common/encoding.hpp"
#include "common/time.hpp"
#include "t3_client_fixture.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

using namespace varnel_server::handoff;
using nlohmann::ordered_json;
using varnel_test::T3ClientTest;

// Launches handoffs through a client that already holds stored credentials and compares what comes
// back with what the double recorded. A fault set before the launch drops, holds or alters one
// step of the exchange, and the test then reads the receipt or the LaunchError together with the
// number of calls to the launch tool. That count shows which side of the sending a failure fell
// on: before it the task cannot exist, after it the error has to be uncertain. A second table
// alters the link and the status in answers that still succeed.
constexpr std::string_view unreachable =
    "Could not reach T3 Code. If this was a launch, its result may be unknown; retry only this same handoff "
    "request.";

// The request id is fixed, so two launches built from this count as the same handoff. The
// interaction mode is left unset, which goes out as "plan".
Request request_for(std::string project_id) {
    return {.source_revision = "rev-1",
            .request_id = "thread-42",
            .project_id = std::move(project_id),
            .title = "Fix the flaky upload",
            .prompt = "The upload retries twice; make it retry once.",
            .interaction_mode = std::nullopt};
}

// The same values as the project the double lists by default; its id also has to agree with the
// one in the request.
const Project project{.id = "project-1", .name = "Varnel", .workspace_root = "/home/user/varnel"};

// A guard that lets the launch go ahead, as a default-made outcome is a success.
LaunchGuard allowing() {
    return std::make_shared<const std::function<Outcome<void>()>>([] { return Outcome<void>{}; });
}

class T3Launch : public T3ClientTest {
protected:
    // Runs one launch to its end. Without an expected namespace it takes the current one, so the
    // authorization matches; a test passes an earlier one to act as an attempt saved under another
    // token.
    std::expected<Receipt, LaunchError> launch(const Request& request, LaunchGuard guard = allowing(),
                                               std::optional<std::string> expected = std::nullopt,
                                               t3_client::Duration budget = t3_client::launch_budget) {
        const std::string grant = expected ? *expected : client_.grant_namespace().value();
        return run(client_.launch_with_budget(request, project, grant, std::move(guard), budget));
    }

    // Initialised after the base class, when the double and the client already exist, so each test
    // starts with a token stored for an hour.
    std::string token_ = paired();
};

TEST_F(T3Launch, SendsTheRequestAsPreparedOnAConnectionOfItsOwnAndMakesTheReceipt) {
    // Taken before the launch as the lower bound for the receipt's time.
    const auto before = varnel::time::now_iso();
    const auto receipt = launch(request_for("project-1"));
    ASSERT_TRUE(receipt) << receipt.error().message;

    EXPECT_EQ(receipt->thread_id, "thread-1");
    EXPECT_EQ(receipt->run_id, "run-1");
    EXPECT_EQ(receipt->project_id, "project-1");
    EXPECT_EQ(receipt->project_name, "Varnel");
    EXPECT_EQ(receipt->thread_url, std::nullopt);
    EXPECT_EQ(receipt->status, "created");
    // Both times are text, and comparing text gives the order in time only if the formats agree,
    // which the equal lengths below support.
    EXPECT_GE(receipt->created_at, before);
    EXPECT_EQ(receipt->created_at.size(), before.size());

    const auto calls = t3_.calls_of("t3_thread_launch");
    ASSERT_EQ(calls.size(), 1U);
    const auto sent = ordered_json::parse(calls[0].body)["params"]["arguments"];
    // The ordered JSON keeps its keys as they came, so comparing the dumps checks the order of the
    // fields as well as their values. The unset mode appears as "plan", and the request id
    // thread-42 as varnel-thread-42.
    EXPECT_EQ(sent.dump(),
              ordered_json::parse(R"({"projectId":"project-1","title":"Fix the flaky upload",)"
                                  R"("message":"The upload retries twice; make it retry once.",)"
                                  R"("runtimeMode":"approval-required","interactionMode":"plan",)"
                                  R"("workspaceStrategy":{"type":"worktree","baseRef":"HEAD",)"
                                  R"("startFromOrigin":false},"clientRequestId":"varnel-thread-42"})")
                  .dump());
    // A connection that died under a reused one would have the request sent again without anyone knowing.
    const auto requests = t3_.requests();
    // Of all the recorded requests, the launch alone carries its connection's number, so the
    // session's other requests went over different connections.
    EXPECT_EQ(std::ranges::count(requests, calls[0].connection, &varnel_test::T3Request::connection), 1);
    EXPECT_TRUE(t3_.open_sessions().empty()) << "the session is closed after the launch";
}

TEST_F(T3Launch, AWorkRequestStartsInDefaultModeAndARetryKeepsItsClientRequestId) {
    auto request = request_for("project-1");
    request.interaction_mode = InteractionMode::work;
    const auto first = launch(request);
    ASSERT_TRUE(first) << first.error().message;
    // The same request again, as after a launch whose result was lost; both calls must carry one
    // client request id for T3 to match them.
    const auto again = launch(request);
    ASSERT_TRUE(again) << again.error().message;

    const auto calls = t3_.calls_of("t3_thread_launch");
    ASSERT_EQ(calls.size(), 2U);
    for (const auto& call : calls) {
        const auto sent = ordered_json::parse(call.body)["params"]["arguments"];
        EXPECT_EQ(sent["interactionMode"], "default");
        EXPECT_EQ(sent["clientRequestId"], "varnel-thread-42");
    }
    EXPECT_EQ(again->thread_id, first->thread_id) << "T3 recognised the retry";
    // Two calls reached the tool, but the double holds one task.
    EXPECT_EQ(t3_.launches().size(), 1U);
}

// One way for a launch to fail, with what the caller must be told about it.
struct Failure {
    std::string name;
    // Handed to the double as it is: where to step in and what to do there.
    ordered_json fault;
    // True when the task may exist in T3, so that starting a new handoff could make a second one.
    bool uncertain;
    std::string message;
    // Agrees with the uncertain flag in each row of the table: once the tool was called, the
    // failure leaves the result open.
    bool reached_launch_tool;
};

class T3LaunchFailures : public T3Launch, public ::testing::WithParamInterface<Failure> {};

TEST_P(T3LaunchFailures, SaysWhetherTheTaskMayExist) {
    const Failure& failure = GetParam();
    t3_.fault(failure.fault);
    const auto receipt = launch(request_for("project-1"));
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error().message, failure.message);
    EXPECT_EQ(receipt.error().uncertain, failure.uncertain);
    // Where the tool was reached, the count of exactly one also shows that the client did not send
    // the launch again by itself after the failure.
    EXPECT_EQ(t3_.calls_of("t3_thread_launch").size(), failure.reached_launch_tool ? 1U : 0U);
}

// The first four rows spoil the answer of a launch that reached the tool, so they are uncertain
// even where T3 did reply: asked for project-1 and answered with project-2, a task may still have
// been made. The last two fail at initialize and tools/list, before the tool is called, and are
// certain.
INSTANTIATE_TEST_SUITE_P(
    Answers, T3LaunchFailures,
    ::testing::Values(
        Failure{"DroppedAfterReading",
                {{"at", "t3_thread_launch"}, {"drop", true}},
                true,
                std::string(unreachable),
                true},
        Failure{"OtherProjectEchoed",
                {{"at", "tools/call"}, {"set", {{"result.structuredContent.projectId", "project-2"}}}},
                true,
                "T3 returned a handoff for a different project. Check T3 before retrying.",
                true},
        Failure{"EmptyRunId",
                {{"at", "tools/call"}, {"set", {{"result.structuredContent.runId", ""}}}},
                true,
                "T3's response is missing runId.",
                true},
        Failure{"NoThreadId",
                {{"at", "tools/call"}, {"remove", {"result.structuredContent.threadId"}}},
                true,
                "T3's response is missing threadId.",
                true},
        Failure{
            "RefusedOnInitialize",
            {{"at", "initialize"}, {"status", 401}, {"times", 1}},
            false,
            "T3 denied access. Connect with approval-required access and refresh; do not replay an uncertain "
            "handoff after changing authorization.",
            false},
        Failure{"ToolsMissing",
                {{"at", "tools/list"}, {"set", {{"result.tools", ordered_json::array()}}}},
                false,
                "T3 does not expose the supported idempotent task-launch tools. Update T3 Code or authorize "
                "orchestration access.",
                false}),
    [](const auto& info) { return info.param.name; });

TEST_F(T3Launch, AGuardThatRefusesSendsNothing) {
    // Returns an error of its own, which must reach the caller word for word.
    const auto refusing = std::make_shared<const std::function<Outcome<void>()>>(
        [] { return Outcome<void>(std::unexpected("The thread changed since you confirmed.")); });
    const auto receipt = launch(request_for("project-1"), refusing);
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error(), (LaunchError{false, "The thread changed since you confirmed."}));
    EXPECT_TRUE(t3_.calls_of("t3_thread_launch").empty());
    // The refusal must leave no session behind on the server either.
    EXPECT_TRUE(t3_.open_sessions().empty());
}

TEST_F(T3Launch, AWorkerThatBreaksOffCountsAsMaybeSent) {
    // Throws instead of returning an error, so the worker ends without having reported how far it
    // got.
    const auto breaking = std::make_shared<const std::function<Outcome<void>()>>(
        []() -> Outcome<void> { throw std::runtime_error("the pipeline's state is gone"); });
    const auto receipt = launch(request_for("project-1"), breaking);
    ASSERT_FALSE(receipt);
    // The exception's own text is not passed on; the caller gets the general text, marked
    // uncertain because the launch cannot be ruled out.
    EXPECT_EQ(receipt.error(), (LaunchError{true, std::string(t3_client::task_stopped)}));
}

TEST_F(T3Launch, AnotherAuthorizationRefusesBeforeAnythingIsSent) {
    // Read before the new pairing, so it stands for the authorization under which the attempt was
    // saved.
    const std::string earlier = client_.grant_namespace().value();
    paired(); // a new pairing since the attempt was saved
    const auto receipt = launch(request_for("project-1"), allowing(), earlier);
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error(),
              (LaunchError{false, "T3 authorization changed. Check the earlier handoff in T3; it "
                                  "cannot safely be replayed with a different authorization."}));
    // The namespaces are compared before a session is opened, so not even an initialize went out.
    EXPECT_TRUE(t3_.requests_to("/mcp").empty());
}

TEST_F(T3Launch, ALaunchHeldPastItsBudgetMayHaveReachedT3) {
    // Has no limit on its uses; the fixture's destructor releases what is still held.
    t3_.fault({{"at", "t3_thread_launch"}, {"pause", true}});
    // The budget is only for the launch tool to hold the request past: opening the session takes a few
    // requests on loopback.
    const auto receipt = launch(request_for("project-1"), allowing(), std::nullopt, std::chrono::seconds(5));
    ASSERT_FALSE(receipt);
    // Checked before the error, since a budget used up while opening the session would be another
    // case; the message then shows what happened instead.
    ASSERT_EQ(t3_.calls_of("t3_thread_launch").size(), 1U) << receipt.error().message;
    EXPECT_EQ(receipt.error(), (LaunchError{true, std::string(unreachable)}));
}

TEST_F(T3Launch, TheGrantNamespaceIsTheDigestOfEndpointAndToken) {
    // The zero byte keeps endpoint and token apart: without it "ab" with "c" would give the same
    // digest as "a" with "bc". It is built by count because a "\0" literal would append nothing.
    const std::string joined = t3_.endpoint() + std::string(1, '\0') + token_;
    const auto expected = varnel::encoding::hex(varnel::crypto::sha256(varnel::crypto::bytes_of(joined)));
    EXPECT_EQ(client_.grant_namespace().value(), expected);
    // SHA-256 gives 32 bytes, each written as two hex digits.
    EXPECT_EQ(expected.size(), 64U);
    paired();
    EXPECT_NE(client_.grant_namespace().value(), expected) << "a new token is a new authorization";
}

// One change to a successful answer, with the link and the status that the receipt must then hold.
struct Answered {
    std::string name;
    ordered_json set;
    std::optional<std::string> thread_url;
    std::string status;
};

class T3LaunchReceipts : public T3Launch, public ::testing::WithParamInterface<Answered> {};

// By the time this answer arrives the task exists, so an unusable link or status is left out or
// replaced and does not fail the launch.
TEST_P(T3LaunchReceipts, TakeOnlyWhatIsSafeFromTheAnswer) {
    t3_.fault({{"at", "tools/call"}, {"set", GetParam().set}});
    const auto receipt = launch(request_for("project-1"));
    ASSERT_TRUE(receipt) << receipt.error().message;
    EXPECT_EQ(receipt->thread_url, GetParam().thread_url);
    EXPECT_EQ(receipt->status, GetParam().status);
}

// A status of 64 bytes is kept, and one of 65 gives way to "created", as does one that is not
// text. An empty status is text within the limit and stays empty. A link to another host, or a
// number in its place, leaves the receipt without a link.
INSTANTIATE_TEST_SUITE_P(
    Answers, T3LaunchReceipts,
    ::testing::Values(
        Answered{"SafeLink",
                 {{"result.structuredContent.link", "https://app.t3.codes/threads/p/thread-1"}},
                 "https://app.t3.codes/threads/p/thread-1",
                 "created"},
        Answered{"LinkElsewhere",
                 {{"result.structuredContent.link", "https://evil.example/threads/p/thread-1"}},
                 std::nullopt,
                 "created"},
        Answered{"LinkNotText", {{"result.structuredContent.link", 7}}, std::nullopt, "created"},
        Answered{"StatusOf64Bytes",
                 {{"result.structuredContent.status", std::string(64, 's')}},
                 std::nullopt,
                 std::string(64, 's')},
        Answered{"StatusOf65Bytes",
                 {{"result.structuredContent.status", std::string(65, 's')}},
                 std::nullopt,
                 "created"},
        Answered{"EmptyStatus", {{"result.structuredContent.status", ""}}, std::nullopt, ""},
        Answered{"StatusNotText", {{"result.structuredContent.status", true}}, std::nullopt, "created"}),
    [](const auto& info) { return info.param.name; });

} // namespace
