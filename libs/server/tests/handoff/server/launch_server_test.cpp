// Handoff launches through the real `varnel-desktop --server` and the T3 Code double: a paired named
// connection, POST /conversations/{id}/handoff with every kind of answer, and the double never holding two
// tasks for one reviewed request. The server keeps credentials in the Secret Service, so this runs inside
// tests/support/private_keyring.sh.

#include "../../server_fixture.hpp"
#include "api-records/conversation.hpp"
#include "api-records/reading.hpp"
#include "common/json_reader.hpp"
#include "server/handoff/brief/brief.hpp"
#include "server/handoff/project_id.hpp"
#include "tests/support/fake_t3.hpp"
#include "tests/support/private_keyring.hpp"

#include <future>

namespace {

using nlohmann::json;
using varnel_test::FakeT3;

// Runs each launch test against a fresh server and T3 double that SetUp has already connected and
// paired. A test either sends a launch and waits for its answer, or sends it in the background
// while the double holds a chosen call. In the second case the order matters: set the pause, send
// the launch, wait until the call has arrived, change something, release, and only then collect
// the answer. The checks then compare what the server answered with the calls the double received
// and the tasks it holds.
class LaunchServer : public server_test::ServerTest {
protected:
    // A failed ASSERT returns from here and skips the test body, but TearDown still runs.
    void SetUp() override {
        if (!varnel_test::inside_private_keyring()) {
            GTEST_SKIP() << varnel_test::outside_private_keyring;
        }
        start();
        const auto added = request("POST", "/handoff/t3/connections",
                                   json{{"name", "Studio"}, {"endpoint", t3_.endpoint()}}.dump());
        ASSERT_EQ(added.status, 200) << added.body;
        // Stored before pairing, so TearDown deletes the connection even when pairing fails.
        connection_ = json::parse(added.body).value("id", "");
        const auto paired = request("POST", "/handoff/t3/connections/" + connection_ + "/pair",
                                    json{{"code", t3_.mint_code()}}.dump());
        ASSERT_EQ(paired.status, 200) << paired.body;
    }

    // The connection goes with its credential: the keyring is shared by every test of the program.
    void TearDown() override {
        // After a skip there is neither a connection nor a server, so there is nothing to delete.
        if (!connection_.empty() && server_) {
            EXPECT_EQ(request("DELETE", "/handoff/t3/connections/" + connection_).status, 200);
        }
    }

    // The server on the private session bus, where its credential store finds the throw-away keyring.
    void start() {
        server_test::ServerProcess::Env env;
        varnel_test::add_keyring_env(env);
        // Also used after a hard kill, to bring the server back on the data it had saved.
        start_server(env);
    }

    // A new thread of one message; its id.
    std::string thread(const std::string& words = "Fix the login bug") {
        // The id of a thread's first message also serves as the thread's id, so it is used
        // directly in /conversations paths.
        return message(words).value("id", "");
    }

    // The reviewed request for the double's project, as the drawer posts it.
    json reviewed(const std::string& thread_id, const std::string& title = "Fix the login bug") const {
        // Equal arguments give equal bodies, which is what makes a second call a retry of the same
        // request. It carries no sourceRevision; a test that expects archiving adds one. The
        // double's "project-1" is qualified with the connection's id, as the server's own project
        // ids are.
        return json{{"requestId", thread_id},
                    {"projectId", varnel_server::handoff::qualify(connection_, "project-1")},
                    {"title", title},
                    {"prompt", "Plan the fix."}};
    }

    // Blocks until the answer is there and leaves its status to the caller.
    varnel_test::HttpResponse launch(const std::string& thread_id, const json& body) {
        return request("POST", "/conversations/" + thread_id + "/handoff", body.dump());
    }

    // The launch, sent while the test goes on to change what the double or the thread does meanwhile.
    std::future<std::optional<varnel_test::HttpResponse>> launch_later(const std::string& thread_id,
                                                                       const json& body) {
        auto headers = auth();
        headers.emplace_back("Content-Type", "application/json");
        // The port, headers and text are copied into the task, so it never touches the fixture
        // from its own thread. A future from std::async waits in its destructor, so a test that
        // returns early still waits here for the request to end. The result is empty when the
        // server goes away without answering.
        return std::async(std::launch::async, [port = port_, headers, thread_id, text = body.dump()] {
            return varnel_test::http_request(port, "POST", "/conversations/" + thread_id + "/handoff",
                                             headers, text, server_test::patience);
        });
    }

    json conversation(const std::string& thread_id) {
        return json::parse(request("GET", "/conversations/" + thread_id).body);
    }

    // The thread's revision as the drawer hands it out: the fingerprint of its captures as the API gives
    // them.
    std::string revision(const std::string& thread_id) {
        // The fingerprint comes from the server's own function, applied to the captures as served,
        // so it matches only while the thread is unchanged. Take it before the launch it is meant
        // for.
        const auto text = request("GET", "/conversations/" + thread_id).body;
        const auto tree = varnel::json::parse(text);
        EXPECT_TRUE(tree);
        auto thread =
            varnel_api_records::read_record<varnel_api_records::Served, varnel_api_records::Conversation>(
                *tree);
        EXPECT_TRUE(thread);
        return varnel_server::handoff::brief::fingerprint(thread->captures);
    }

    // Waits until the double has received this many calls of the tool.
    bool reached(std::string_view tool, std::size_t calls) {
        // Calls count on arrival, so this turns true while the double is still holding the call
        // and has not answered.
        return eventually([&] { return t3_.calls_of(tool).size() >= calls; });
    }

    // Reads the id from the tool arguments inside the JSON-RPC body; two launch calls with the
    // same id are one request to T3.
    static std::string client_request_id(const varnel_test::T3Request& call) {
        return json::parse(call.body)["params"]["arguments"].value("clientRequestId", "");
    }

    // New for each test, so its first task is always "thread-1" and its counts start at zero.
    FakeT3 t3_;
    // Empty until the server has accepted the connection; TearDown relies on that.
    std::string connection_;
};

TEST_F(LaunchServer, AFirstLaunchStartsOneTaskAndItsRetryAnswersTheSameReceipt) {
    const std::string id = thread();
    const auto first = launch(id, reviewed(id));
    ASSERT_EQ(first.status, 200) << first.body;
    const json receipt = json::parse(first.body);
    EXPECT_EQ(receipt.value("threadId", ""), "thread-1");
    EXPECT_EQ(receipt.value("projectId", ""), reviewed(id)["projectId"]);
    // The connection's name, a middle dot and the project's name.
    EXPECT_EQ(receipt.value("projectName", ""), "Studio \u00b7 Varnel");
    EXPECT_TRUE(receipt.contains("threadUrl"));

    const auto again = launch(id, reviewed(id));
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(json::parse(again.body), receipt);
    EXPECT_EQ(t3_.launches().size(), 1U);
    // One call as well as one task: the second answer came from the saved receipt, without asking
    // T3 to launch again.
    EXPECT_EQ(t3_.calls_of("t3_thread_launch").size(), 1U);

    // The saved launch belongs to its exact request, so a new title under the same thread id is a
    // conflict and not a second task.
    auto changed = reviewed(id, "Another title");
    EXPECT_EQ(error_of(launch(id, changed)),
              "409 A launch already exists for this thread. Refresh and retry its unchanged request.");
    // The default is true, so a missing field fails the check instead of passing for "not
    // archived".
    EXPECT_FALSE(conversation(id).value("archived", true)) << "the request carried no revision";
}

TEST_F(LaunchServer, AnUnchangedThreadIsArchivedOnceItsTaskRuns) {
    const std::string id = thread();
    auto body = reviewed(id);
    // Archiving depends on this field: the server can then tell that the thread is still the one
    // that was reviewed.
    body["sourceRevision"] = revision(id);
    ASSERT_EQ(launch(id, body).status, 200);
    EXPECT_TRUE(conversation(id).value("archived", false));
}

TEST_F(LaunchServer, ARetryAfterTheDoubleDroppedTheLaunchSendsTheSameRequestOnce) {
    const std::string id = thread();
    t3_.fault({{"at", "t3_thread_launch"}, {"drop", true}, {"times", 1}});
    const auto dropped = launch(id, reviewed(id));
    // A lost answer is reported as 502, since the task may or may not exist.
    EXPECT_EQ(dropped.status, 502) << dropped.body;

    const auto retried = launch(id, reviewed(id));
    ASSERT_EQ(retried.status, 200) << retried.body;
    const auto calls = t3_.calls_of("t3_thread_launch");
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(client_request_id(calls[0]), client_request_id(calls[1]));
    // Only the params are compared, which leaves the JSON-RPC envelope around them free to differ.
    EXPECT_EQ(json::parse(calls[0].body)["params"], json::parse(calls[1].body)["params"]);
    // Two calls but one task, because both carried the same client request id.
    EXPECT_EQ(t3_.launches().size(), 1U);
}

TEST_F(LaunchServer, AnAnswerMissingItsRunIdIsKeptForARetryThatFindsTheOneTask) {
    const std::string id = thread();
    // Held once its launch call has arrived, so that only that call's answer loses its run id.
    t3_.fault({{"at", "t3_thread_launch"}, {"pause", true}, {"times", 1}});
    auto pending = launch_later(id, reviewed(id));
    ASSERT_TRUE(reached("t3_thread_launch", 1));
    // This fault matches any tool call, so set earlier it would have spoiled the project listing's
    // answer. It must be in place before release() lets the held launch be answered.
    t3_.fault({{"at", "tools/call"}, {"set", {{"result.structuredContent.runId", ""}}}, {"times", 1}});
    t3_.release();
    const auto answered = pending.get();
    ASSERT_TRUE(answered);
    EXPECT_EQ(error_of(*answered), "502 T3's response is missing runId.");
    ASSERT_EQ(t3_.launches().size(), 1U) << "the task exists; only its answer was wrong";

    // The incomplete answer was not saved as a receipt, so the retry asks T3 again and is given
    // the task that already exists.
    const auto retried = launch(id, reviewed(id));
    ASSERT_EQ(retried.status, 200) << retried.body;
    EXPECT_EQ(json::parse(retried.body).value("threadId", ""), "thread-1");
    EXPECT_EQ(t3_.launches().size(), 1U);
}

TEST_F(LaunchServer, ADefiniteFailureSendsNothingAndAChangedRequestLaunchesAfresh) {
    const std::string id = thread();
    // Held in its project listing, the launch is told "denied" when it opens its own session.
    t3_.fault({{"at", "t3_project_list"}, {"pause", true}, {"times", 1}});
    auto pending = launch_later(id, reviewed(id));
    ASSERT_TRUE(reached("t3_project_list", 1));
    // The session that lists the projects has been initialized by now, so the single 401 falls on
    // the next one, which the launch opens for itself.
    t3_.fault({{"at", "initialize"}, {"status", 401}, {"times", 1}});
    t3_.release();
    const auto refused = pending.get();
    ASSERT_TRUE(refused);
    EXPECT_EQ(
        error_of(*refused),
        "400 Nothing was launched. T3 denied access. Connect with approval-required access and refresh; do "
        "not replay an uncertain handoff after changing authorization.");
    // No launch call left the server, which is why the failure can be called definite.
    EXPECT_TRUE(t3_.calls_of("t3_thread_launch").empty());

    // A changed title is accepted here, unlike after a launch that was sent: with nothing sent, no
    // task can exist for the old request.
    const auto fresh = launch(id, reviewed(id, "Fix the sign-in bug"));
    ASSERT_EQ(fresh.status, 200) << fresh.body;
    ASSERT_EQ(t3_.launches().size(), 1U);
    EXPECT_EQ(t3_.launches()[0].value("title", ""), "Fix the sign-in bug");
}

TEST_F(LaunchServer, TheGuardRefusesWhenAMessageOfTheLaunchWasDeletedOnTheWay) {
    const std::string id = thread();
    // The second message of the same thread, so this is the id of that message alone and deleting
    // it leaves the thread in place.
    const std::string later = message("It fails on Safari", id).value("id", "");
    // Held first in its project listing, then right before its launch session checks the tools: the attempt
    // is saved by then, and the guard has not looked yet.
    t3_.fault({{"at", "t3_project_list"}, {"pause", true}, {"times", 1}});
    auto pending = launch_later(id, reviewed(id));
    ASSERT_TRUE(reached("t3_project_list", 1));
    // Counts all requests to /mcp so far, not only the lists. With five received, the search below
    // starts at the sixth and passes over the tools/list of the listing session.
    const auto lists_before = t3_.requests_to("/mcp").size();
    // Set while the first hold is still on, so the next tools/list to be caught is the one of the
    // launch session.
    t3_.fault({{"at", "tools/list"}, {"pause", true}, {"times", 1}});
    t3_.release();
    ASSERT_TRUE(eventually([&] {
        const auto all = t3_.requests_to("/mcp");
        return std::count_if(all.begin() + static_cast<std::ptrdiff_t>(lists_before), all.end(),
                             [](const auto& r) { return r.rpc == "tools/list"; }) == 1;
    }));
    // Deleted while the launch is held between saving its attempt and calling the tool, the last
    // stretch in which the guard can still stop it.
    EXPECT_EQ(request("DELETE", "/captures/" + later).status, 200);
    // The second of two releases: the first ended the hold on the project listing, this one ends
    // the hold on tools/list.
    t3_.release();

    const auto refused = pending.get();
    ASSERT_TRUE(refused);
    EXPECT_EQ(error_of(*refused),
              "400 Nothing was launched. The handoff source was deleted. Nothing new was launched.");
    // Both are checked: no launch call arrived, and no task was made.
    EXPECT_TRUE(t3_.calls_of("t3_thread_launch").empty());
    EXPECT_TRUE(t3_.launches().empty());
}

TEST_F(LaunchServer, ALaunchCutOffByARestartIsResentAsTheSameRequest) {
    const std::string id = thread();
    t3_.fault({{"at", "t3_thread_launch"}, {"pause", true}, {"times", 1}});
    auto pending = launch_later(id, reviewed(id));
    ASSERT_TRUE(reached("t3_thread_launch", 1));
    // Killed while the double holds the launch, so the server has no answer to save and only the
    // attempt it wrote beforehand can survive.
    server_->kill_hard();
    EXPECT_FALSE(pending.get()) << "the server went before it answered";
    t3_.release();
    // The retry has to wait for this, so that it meets a task that already exists.
    ASSERT_TRUE(eventually([&] { return t3_.launches().size() == 1; })) << "the held launch went through";

    start();
    const auto retried = launch(id, reviewed(id));
    ASSERT_EQ(retried.status, 200) << retried.body;
    EXPECT_EQ(json::parse(retried.body).value("threadId", ""), "thread-1");
    const auto calls = t3_.calls_of("t3_thread_launch");
    ASSERT_EQ(calls.size(), 2U);
    // The new process sent the id saved by the old one; a fresh id would have made a second task.
    EXPECT_EQ(client_request_id(calls[0]), client_request_id(calls[1]));
    EXPECT_EQ(t3_.launches().size(), 1U);
}

TEST_F(LaunchServer, BodiesAndRequestsTheRouteRefuses) {
    const std::string id = thread();
    // `answer` is the beginning of the status and error text joined by a space, as error_of()
    // gives them.
    struct Case {
        std::string name;
        std::string body;
        std::string answer;
    };
    auto extra = reviewed(id);
    extra["canEdit"] = true;
    // Null fields count as absent: canEdit is refused in the case before this one but passes here
    // as null, so the check gets as far as the title, where three spaces count as empty.
    auto nulls = reviewed(id);
    nulls["sourceRevision"] = nullptr;
    nulls["canEdit"] = nullptr;
    nulls["title"] = "   ";
    auto mode = reviewed(id);
    // The mode is matched by case: the draft's own value is "plan".
    mode["interactionMode"] = "Plan";
    auto other_thread = reviewed(id);
    other_thread["requestId"] = "another-thread";
    const std::vector<Case> cases{
        {"empty", "", "400 missing field `requestId`"},
        {"array", "[]", "400 the body must be a JSON object"},
        {"extra key", extra.dump(), "400 canEdit: unknown field `canEdit`"},
        {"mode", mode.dump(), "400 interactionMode: "},
        {"nulls dropped, blank title", nulls.dump(), "400 The title must contain 1 to 200 characters."},
        {"another thread", other_thread.dump(),
         "400 Use this thread's handoff request ID. Refresh the handoff panel."},
    };
    for (const auto& [name, body, answer] : cases) {
        SCOPED_TRACE(name);
        // Sent as raw text, since launch() takes a json value and could not send an empty body.
        const auto refused = request("POST", "/conversations/" + id + "/handoff", body,
                                     {{"Content-Type", "application/json"}});
        // Comparing the beginning is enough to name the field in the mode case without fixing the
        // rest of its message.
        EXPECT_TRUE(error_of(refused).starts_with(answer)) << error_of(refused);
    }
    // The request id matches the path here, so the refusal comes from the missing thread and not
    // from the id check above.
    EXPECT_EQ(error_of(launch("no-such-thread", reviewed("no-such-thread"))), "404 unknown conversation");
    EXPECT_TRUE(t3_.launches().empty());
}

} // namespace
