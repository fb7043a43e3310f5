// Handoff commands said or typed in a thread, through the real `varnel-desktop --server` and the T3 Code
// double: every answer is stored on the command's own capture with its first line as the compact reply, and
// announced on the feed; plan drafts, start-work requests with their target and project, confirmations,
// cancels, a launch of unknown outcome and a confirmation after a restart each leave at most one task at the
// double. The server keeps credentials in the Secret Service, so this runs inside
// tests/support/private_keyring.sh.

#include "../../server_fixture.hpp"
#include "common/text.hpp"
#include "tests/support/event_stream.hpp"
#include "tests/support/fake_t3.hpp"
#include "tests/support/private_keyring.hpp"

#include <memory>

namespace {

using nlohmann::json;
using varnel_test::FakeT3;
using varnel_test::ServerProcess;

// It is a string_view, and operator+ does not join one to a std::string before C++26, hence the
// std::string(dot) wherever it is built into an expected reply.
constexpr std::string_view dot = " \u00b7 ";

// The first line of a reply cut to 180 characters, as the watch shows it.
std::string compact_of(const std::string& reply) {
    // Without a line break find gives npos, and substr then takes the whole reply, so a one-line
    // reply is its own compact form.
    std::string line = reply.substr(0, reply.find('\n'));
    // A reply with CRLF line ends would otherwise leave the carriage return at the end of the
    // compact line.
    if (line.ends_with('\r')) {
        line.pop_back();
    }
    std::string out;
    std::size_t pos = 0;
    // The limit counts characters, not bytes: each pass copies whatever next_scalar stepped over.
    // The middle dot takes two bytes in UTF-8 but uses up one of the 180, and the cut cannot fall
    // inside it.
    for (std::size_t n = 0; n < 180 && pos < line.size(); ++n) {
        const std::size_t start = pos;
        varnel::text::next_scalar(line, pos);
        out += line.substr(start, pos - start);
    }
    return out;
}

// Every test gets its own server and T3 double. With this SetUp the server is already paired with
// one connection, "Home T3", that offers the projects api and web. Tests talk through note() for
// ordinary messages and say() for commands, then look at what reached the double through
// launches() and calls_of().
class ThreadCommands : public server_test::ServerTest {
protected:
    // GTEST_SKIP leaves SetUp before a server exists, but gtest still runs TearDown, which
    // therefore has to cope with no feed, no connections and no server.
    void SetUp() override {
        if (!varnel_test::inside_private_keyring()) {
            GTEST_SKIP() << varnel_test::outside_private_keyring;
        }
        // The order matters: the replies number the projects as listed here, so 1 is api and 2 is
        // web in the choices the tests make and in projects_list.
        t3_.projects(json::array({{{"id", "api"}, {"title", "api"}, {"workspaceRoot", "/src/api"}},
                                  {{"id", "web"}, {"title", "web"}, {"workspaceRoot", "/src/web"}}}));
        start();
        connections_.push_back(pair("Home T3", t3_));
    }

    // The connections go with their credentials: the keyring is shared by every test of the program.
    void TearDown() override {
        feed_.reset();
        for (const auto& id : connections_) {
            if (server_) {
                // Expects 200 for each id still listed, so a test that deletes a connection itself
                // has to take its id out of connections_ first.
                EXPECT_EQ(request("DELETE", "/handoff/t3/connections/" + id).status, 200);
            }
        }
    }

    // The server on the private session bus, where its credential store finds the throw-away keyring, with
    // the feed followed from its start.
    void start(ServerProcess::Env env = {}) {
        // A test may call start() again after killing the server, so the stream to the old process
        // is closed before a new one is opened.
        feed_.reset();
        varnel_test::add_keyring_env(env);
        start_server(env);
        // Opened once the server is up, since it connects to the server's port, and before any
        // command is sent, so that no announcement can slip by unseen.
        feed_ = std::make_unique<varnel_test::EventStream>(port_, "/events", auth());
        // A failed ASSERT returns from start() alone; the caller carries on after it.
        ASSERT_TRUE(feed_->head());
    }

    // Pairing takes two requests: the first creates the connection and gives its id, the second
    // hands over a code that the double has just minted. The checks are EXPECT because ASSERT
    // needs a function returning void. The caller must put the returned id in connections_, or
    // TearDown leaves the connection behind.
    std::string pair(const std::string& name, FakeT3& double_) {
        const auto added = request("POST", "/handoff/t3/connections",
                                   json{{"name", name}, {"endpoint", double_.endpoint()}}.dump());
        EXPECT_EQ(added.status, 200) << added.body;
        const std::string id = json::parse(added.body).value("id", "");
        const auto paired = request("POST", "/handoff/t3/connections/" + id + "/pair",
                                    json{{"code", double_.mint_code()}}.dump());
        EXPECT_EQ(paired.status, 200) << paired.body;
        return id;
    }

    // Waits until the feed has announced the capture with its reply done.
    bool announced(const std::string& id) {
        // Events read here are gone from the stream, including those of other captures that are
        // passed over. Answers must therefore be awaited in the order the server gives them;
        // looking for an earlier one afterwards would only see later events.
        while (const auto event = feed_->next_named("")) {
            // With exceptions turned off, data that is not JSON gives a discarded value. That is
            // no object, so the event is skipped and the wait goes on.
            const auto shown = json::parse(event->data, nullptr, false);
            if (shown.is_object() && shown.value("id", "") == id &&
                shown.value("replyStatus", "") == "done") {
                return true;
            }
        }
        return false;
    }

    // The reply to a command capture, once it is done, checked for its compact line and its announcement.
    std::string answer_of(const std::string& id) {
        const json answered = reply_of(id, "done");
        EXPECT_EQ(answered.value("replyStatus", ""), "done") << answered.dump();
        EXPECT_EQ(answered.value("destination", ""), "handoff");
        // value() falls back to the default only when the key is missing; a reply that is present
        // but null makes it throw. A capture that was cancelled has to be read directly instead,
        // as the withdrawal test does.
        const std::string reply = answered.value("reply", "");
        EXPECT_EQ(answered.value("replyCompact", ""), compact_of(reply));
        EXPECT_TRUE(announced(id)) << "the answer to " << id << " never reached the feed";
        return reply;
    }

    // Says the words in the thread (a new one without `thread`) and answers the server's reply.
    std::string say(const std::string& words, const std::string& thread) {
        return answer_of(message(words, thread).value("id", ""));
    }

    // An ordinary message, which no agent answers here; its thread.
    std::string note(const std::string& words, const std::optional<std::string>& thread = std::nullopt) {
        return message(words, thread).value("conversationId", "");
    }

    // One row of the server's numbered target list, such as "1. Home T3 (endpoint)". The endpoint
    // is asked of the running double, so it cannot be written into the expected text as a literal.
    std::string endpoint_line(std::size_t n, const std::string& name, const FakeT3& double_) const {
        return std::to_string(n) + ". " + name + " (" + double_.endpoint() + ")";
    }

    // The tasks that exist at the double, as opposed to calls_of(), which gives the requests made
    // to it: after a dropped launch and its recovery there are two calls but one task.
    json launches() const { return t3_.launches(); }

    FakeT3 t3_;
    // Ids of the connections that TearDown still has to delete.
    std::vector<std::string> connections_;
    // Held by pointer so that start() can replace the stream and TearDown can close it before the
    // fixture itself goes.
    std::unique_ptr<varnel_test::EventStream> feed_;
};

// These strings build on one another. Objects at namespace scope in one file are initialised in
// the order they are written, so projects_list has to stay below the two names it uses.
const std::string home_api = "Home T3" + std::string(dot) + "api";
const std::string home_web = "Home T3" + std::string(dot) + "web";
const std::string projects_list = "1. " + home_api + " (/src/api)\n2. " + home_web + " (/src/web)";

// Takes one draft through its whole life: no project chosen, refused confirmations, a project
// chosen, made stale by a new message, prepared again, launched, and finally asked for again after
// the launch.
TEST_F(ThreadCommands, APlanDraftIsPreparedChosenKeptAndLaunchedOnce) {
    const std::string thread = note("Fix the login bug");
    const std::string first = say("hand off to T3 Code", thread);
    // Both choices and the instruction fit on the first line. It comes to 96 characters, well
    // under the 180 limit, so the watch shows it uncut.
    const std::string choose_head = "Choose a T3 project: 1 " + home_api + "; 2 " + home_web +
                                    ". Say \u201cuse handoff project\u201d and its number.";
    EXPECT_TRUE(first.starts_with(choose_head +
                                  "\n\nAll projects (or say the exact name after \u201cuse "
                                  "handoff project\u201d):\n" +
                                  projects_list + "\n\nNothing has launched. Review this brief"))
        << first;
    EXPECT_NE(first.find("> Fix the login bug"), std::string::npos) << "the brief quotes the thread";
    EXPECT_TRUE(
        first.ends_with("\n\nSay \u201ccancel handoff\u201d to discard the draft. Claude Code and Codex "
                        "are not available yet."));

    // No project is chosen yet either, but the answer is about the question mark: that check comes
    // before the one for a project. The same words without the mark reach the project check just
    // below.
    EXPECT_EQ(
        say("confirm T3 handoff?", thread),
        "A question does not authorize a handoff. Repeat the confirmation or target/project choice as a "
        "direct instruction if you want to proceed. Nothing was launched.");
    EXPECT_EQ(say("confirm T3 handoff", thread),
              "Choose a project first: say \u201cuse handoff project\u201d and its number or exact name. "
              "Nothing was launched.");
    // Only two projects are listed, so 9 matches nothing. The draft outlives the mistake, as the
    // choice of 2 that follows shows.
    EXPECT_EQ(
        say("use handoff project 9", thread),
        "That project is missing or ambiguous. Say \u201cuse handoff project\u201d followed by a number "
        "from the list, or the exact project name.");
    // The first line sums up target and mode for the compact reply; the full review follows after
    // a blank line.
    EXPECT_EQ(
        say("use handoff project 2", thread),
        "T3" + std::string(dot) + home_web +
            ": new worktree, plan, approvals. Say \u201cconfirm T3 handoff\u201d or \u201ccancel "
            "handoff\u201d.\n\nStart \u201cFix the login bug\u201d in T3 Code" +
            std::string(dot) + home_web +
            "? This sends the reviewed conversation brief to T3, creates a new worktree from this "
            "project's current HEAD, and starts in plan mode with permission prompts in T3. Uncommitted "
            "changes are not copied. Project: /src/web");

    // An ordinary message is enough to make the draft stale: the brief that was reviewed no longer
    // covers the whole thread, so the confirmation is refused rather than sending the older text.
    note("It fails on Safari", thread);
    EXPECT_EQ(say("confirm T3 handoff", thread),
              "The conversation changed since this brief was prepared. Say \u201chand off to T3 Code\u201d "
              "again to review the updated context. Nothing was launched.");
    // Preparing again renews the brief but keeps the project chosen before. The reply opens with
    // "Selected T3 project" and asks only for a confirmation.
    const std::string again = say("hand off to T3 Code", thread);
    EXPECT_TRUE(again.starts_with("Selected T3 project: " + home_web +
                                  " (/src/web). Review this project and brief, then say \u201cconfirm T3 "
                                  "handoff\u201d."))
        << again;
    EXPECT_TRUE(launches().empty());

    const std::string launched = say("confirm T3 handoff", thread);
    EXPECT_TRUE(
        launched.starts_with("Handed off to T3 Code" + std::string(dot) + home_web + ". Continue in T3."))
        << launched;
    // ASSERT, since the lines below index the first launch.
    ASSERT_EQ(launches().size(), 1U);
    EXPECT_EQ(launches()[0].value("projectId", ""), "web");
    // The default here is "plan", so a launch that leaves the mode out passes as well. The
    // start-work tests use an empty default and so insist on an explicit "default".
    EXPECT_EQ(launches()[0].value("interactionMode", "plan"), "plan");

    const std::string already =
        "Already handed off to T3 Code" + std::string(dot) + home_web + ". Continue in T3.";
    // Once launched, cancelling and confirming get the same answer, and neither changes the number
    // of tasks at the double.
    EXPECT_TRUE(say("cancel handoff", thread).starts_with(already));
    EXPECT_TRUE(say("confirm T3 handoff", thread).starts_with(already));
    EXPECT_EQ(launches().size(), 1U);
}

// Table of replies that depend only on what the thread already holds. The cases share one server
// and one double, so the check after the loop covers them together.
TEST_F(ThreadCommands, CommandsAnsweredFromWhatTheThreadHolds) {
    struct Case {
        std::string name;
        std::vector<std::string> before; // ordinary messages, then commands answered in turn
        std::string command;
        std::string reply;
    };
    // Some cases share a reply on purpose. A cancelled draft answers like one that was never
    // prepared, so cancelling leaves nothing to confirm. A target choice after a plan draft
    // answers like one with no request at all, since targets belong to start-work requests.
    const std::vector<Case> cases{
        {"another coding app",
         {"Fix the login bug"},
         "hand off to Codex",
         "T3 Code is the available coding handoff destination. Claude Code and Codex handoff are not "
         "implemented yet. Say \u201chand off to T3 Code\u201d to prepare a task; nothing has been "
         "launched."},
        {"unclear start-work wording",
         {"Fix the login bug"},
         "Maybe launch this task in T3 and start work now",
         "This wording did not authorize a launch. Put the task in its own message, then say a clear "
         "standalone request such as \u201cLaunch this in Home T3 and start work now\u201d, using your "
         "target's name. For a plan to review first, say \u201chand off to T3 Code\u201d. Nothing was "
         "launched."},
        {"nothing prepared",
         {"Fix the login bug"},
         "use handoff project 1",
         "Say \u201chand off to T3 Code\u201d first to prepare this thread's brief and choose a project. "
         "Nothing was launched."},
        {"canceled draft",
         {"Fix the login bug", "hand off to T3 Code", "cancel handoff"},
         "confirm T3 handoff",
         "Say \u201chand off to T3 Code\u201d first to prepare this thread's brief and choose a project. "
         "Nothing was launched."},
        {"cancel",
         {"Fix the login bug", "hand off to T3 Code"},
         "cancel handoff",
         "Handoff draft canceled. No T3 task was started."},
        {"no task yet",
         {},
         "hand off to T3 Code",
         "Describe the coding task in this thread first, then say \u201chand off to T3 Code\u201d. Nothing "
         "was "
         "launched."},
        {"start-work request alone",
         {},
         "Launch this task in Home T3 and start work now.",
         "Describe the task first, or include the idea before your launch-and-start-work request. Nothing "
         "was "
         "launched."},
        {"target with no request",
         {"Fix the login bug"},
         "use handoff target 1",
         "Make a launch-and-start-work request first, or say \u201chand off to T3 Code\u201d to prepare a "
         "plan. Nothing was launched."},
        {"plan draft, then a target",
         {"Fix the login bug", "hand off to T3 Code"},
         "use handoff target 1",
         "Make a launch-and-start-work request first, or say \u201chand off to T3 Code\u201d to prepare a "
         "plan. Nothing was launched."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty at the start of each case, so the first message opens a fresh thread. A case with
        // nothing before it sends its command as that first message.
        std::optional<std::string> thread;
        for (const auto& words : c.before) {
            const json sent = message(words, thread);
            thread = sent.value("conversationId", "");
            // Tells commands from ordinary messages by their words: "cancel handoff" has the first
            // form, "hand off to T3 Code" the second. An ordinary message added to the table must
            // contain neither, or answer_of() would look for a reply that does not come.
            if (words.find("handoff") != std::string::npos || words.find("hand off") != std::string::npos) {
                answer_of(sent.value("id", ""));
            }
        }
        const json sent = message(c.command, thread);
        EXPECT_EQ(answer_of(sent.value("id", "")), c.reply);
    }
    EXPECT_TRUE(launches().empty());
}

// Follows one start-work request through each gap it can have: a target without projects, an
// unknown target, a missing project, and task text inside the request that calls for a separate
// confirmation.
TEST_F(ThreadCommands, AStartWorkRequestIsCompletedByATargetAProjectAndAConfirmation) {
    // Local to the test body, so this double is gone by the time TearDown deletes its connection
    // and expects 200.
    FakeT3 spare;
    spare.projects(json::array());
    connections_.push_back(pair("Spare T3", spare));
    const std::string thread = note("The redirect after sign-in goes to a blank page");

    // The target is known but has nothing to offer, so the reply asks for the whole request again
    // instead of listing choices.
    EXPECT_EQ(say("Fix it now. Launch this task in Spare T3 and start work now.", thread),
              "That target has no available projects. Check its connection and registered projects, then "
              "repeat your start-work request. Nothing was launched.");

    // An unknown target name leaves the request open and lists the connections in the order they
    // were paired. The choices below complete this request without repeating its task.
    EXPECT_EQ(say("Fix the login redirect. Launch this task in Nowhere T3 and start work now.", thread),
              "The requested T3 target is missing or ambiguous. Choose a target: say \u201cuse handoff "
              "target\u201d and its number. Nothing was launched.\n" +
                  endpoint_line(1, "Home T3", t3_) + "\n" + endpoint_line(2, "Spare T3", spare));
    // Project numbers belong to one target's list, so none can be taken until the target is
    // settled.
    EXPECT_EQ(say("use handoff project 1", thread),
              "Choose the T3 target first: say \u201cuse handoff target\u201d and its number. Nothing was "
              "launched.");
    EXPECT_EQ(
        say("use handoff target 7", thread),
        "That target is missing or ambiguous. Say \u201cuse handoff target\u201d and its number from the "
        "list. Nothing was launched.");
    // The thread names neither api nor web, so the project has to be asked for as well. Compare
    // the test below, where the message mentions api and no question follows.
    EXPECT_EQ(
        say("use handoff target 1", thread),
        "Choose a T3 project: say \u201cuse handoff project\u201d and its number. Then review the brief "
        "and say \u201cconfirm T3 handoff\u201d to start work. Nothing has launched.\n" +
            projects_list);
    EXPECT_EQ(say("use handoff project 5", thread),
              "That project is missing or ambiguous. Say \u201cuse handoff project\u201d and its number from "
              "this target's list. Nothing was launched.");
    // Target and project are now complete, yet nothing starts: the request carried its own task,
    // "Fix the login redirect.", so the brief has to be reviewed and confirmed first.
    const std::string review = say("use handoff project 1", thread);
    EXPECT_TRUE(
        review.starts_with("Your message combines task content and launch wording, so it needs "
                           "separate confirmation. Nothing was launched. Review this brief for T3" +
                           std::string(dot) + home_api +
                           " (/src/api), then say \u201cconfirm T3 handoff\u201d to start implementing "
                           "in a new worktree with permission prompts in T3, or \u201ccancel "
                           "handoff\u201d. Uncommitted changes are not copied.\n\nStart implementing"))
        << review;
    EXPECT_NE(review.find("> Fix the login redirect."), std::string::npos)
        << "the task written in the request";
    EXPECT_TRUE(launches().empty());

    const std::string launched = say("confirm T3 handoff", thread);
    EXPECT_TRUE(
        launched.starts_with("Handed off to T3 Code" + std::string(dot) + home_api + ". Continue in T3."))
        << launched;
    ASSERT_EQ(launches().size(), 1U);
    EXPECT_EQ(launches()[0].value("projectId", ""), "api");
    // "default" is what a request to start work sends, where the plan draft has "plan". Confirming
    // a reviewed start-work request must not turn it into a plan.
    EXPECT_EQ(launches()[0].value("interactionMode", ""), "default");
    EXPECT_TRUE(spare.launches().empty());
}

// The one path without any further question: the target is named, the request holds no task text
// of its own, and the thread's message mentions api, which settles the project.
TEST_F(ThreadCommands, AStartWorkRequestWithItsTargetAndAProjectTheThreadNamesStartsAtOnce) {
    const std::string thread = note("The api answers 500 after the login redirect");
    const std::string started = say("Launch this task in Home T3 and start work now.", thread);
    EXPECT_TRUE(started.starts_with("Started work in T3 Code" + std::string(dot) + home_api +
                                    ". New worktree, with permission prompts in T3."))
        << started;
    ASSERT_EQ(launches().size(), 1U);
    EXPECT_EQ(launches()[0].value("interactionMode", ""), "default");
    // The same sentence again finds the finished launch and reports it instead of starting a
    // second task.
    EXPECT_TRUE(say("Launch this task in Home T3 and start work now.", thread)
                    .starts_with("Already handed off to T3 Code" + std::string(dot) + home_api));
    EXPECT_EQ(launches().size(), 1U);
}

// A project name the target lacks is not an error but an open choice. Since the request has no
// task text of its own, choosing the project starts work at once, with no confirmation in between.
TEST_F(ThreadCommands, AStartWorkRequestForAProjectTheTargetLacksIsCompletedByAProjectChoice) {
    const std::string thread = note("Fix the login redirect");
    EXPECT_EQ(say("Launch this task in Home T3 for project Mobile and start work now.", thread),
              "Choose a T3 project: say \u201cuse handoff project\u201d and its number. This completes your "
              "request to start work with permission prompts in T3. Nothing has launched.\n" +
                  projects_list);
    EXPECT_TRUE(launches().empty());
    EXPECT_TRUE(say("use handoff project 2", thread)
                    .starts_with("Started work in T3 Code" + std::string(dot) + home_web + ". New worktree"));
    ASSERT_EQ(launches().size(), 1U);
    EXPECT_EQ(launches()[0].value("projectId", ""), "web");
    EXPECT_EQ(launches()[0].value("interactionMode", ""), "default");
}

TEST_F(ThreadCommands, AStartWorkRequestGoesStaleOrTooLongToSendUnreviewed) {
    const std::string thread = note("Fix the login redirect");
    // The unknown target keeps the request waiting for a choice, which gives the next message
    // something to make stale.
    say("Launch this task in Nowhere T3 and start work now.", thread);
    note("Also the logout button", thread);
    // Target 1 exists, so the refusal comes from the added message alone. The waiting request is
    // not stretched to cover text that came after it.
    EXPECT_EQ(say("use handoff target 1", thread),
              "The task or start-work request changed. Make a new launch-and-start-work request with the "
              "updated task. Nothing was launched.");

    // Each message within the longest a message may be, the two together beyond the longest brief.
    const std::string long_thread = note(std::string(19'000, 'x'));
    note(std::string(19'000, 'y'), long_thread);
    const std::string too_long = "The task is too long to hand off without truncating it. Open Hand off to "
                                 "review and shorten the brief "
                                 "before starting work. Nothing was launched.";
    // The request names an unknown target too, but the length is what gets reported: 19,000 and
    // 19,000 characters make 38,000 before any choice is offered.
    EXPECT_EQ(say("Launch this task in Nowhere T3 and start work now.", long_thread), too_long);
    EXPECT_EQ(say("use handoff target 1", long_thread), too_long) << "every later choice says so too";
    EXPECT_TRUE(launches().empty());
}

// When the answer to a launch is lost, the task may or may not exist at T3. The thread then allows
// only recovery, because a cancel or a new draft could hide a running task or start a second one.
TEST_F(ThreadCommands, ALaunchOfUnknownOutcomeIsRecoveredAsTheSameRequest) {
    const std::string thread = note("Fix the login bug");
    say("hand off to T3 Code", thread);
    say("use handoff project 1", thread);
    // Set after the project choice and for one call only, so the first launch loses its answer and
    // the recovery gets through.
    t3_.fault({{"at", "t3_thread_launch"}, {"drop", true}, {"times", 1}});
    EXPECT_TRUE(say("confirm T3 handoff", thread).starts_with("Handoff was not completed: ")) << "dropped";

    const std::string uncertain =
        "The T3 launch was already submitted and its result is uncertain. Say \u201cconfirm T3 handoff\u201d "
        "to recover the same saved request, or check T3. Cancel here does not stop a task in T3.";
    // Both ways out of the draft are closed while the outcome is open, with one and the same
    // answer.
    EXPECT_EQ(say("cancel handoff", thread), uncertain);
    EXPECT_EQ(say("hand off to T3 Code", thread), uncertain);
    EXPECT_TRUE(
        say("confirm T3 handoff", thread).starts_with("Handed off to T3 Code" + std::string(dot) + home_api));
    const auto calls = t3_.calls_of("t3_thread_launch");
    ASSERT_EQ(calls.size(), 2U);
    // Equal parameters show that the recovery resends the saved request instead of building a new
    // one. Only params is compared, so the rest of the two bodies may differ.
    EXPECT_EQ(json::parse(calls[0].body)["params"], json::parse(calls[1].body)["params"]);
    EXPECT_EQ(launches().size(), 1U);
}

// Here the launch came from a start-work sentence, so there are two ways to recover: the
// confirmation the reply suggests, or the very same sentence again, which this test uses.
TEST_F(ThreadCommands, RepeatingAStartWorkRequestWhoseLaunchWasLostRecoversIt) {
    const std::string thread = note("The api answers 500 after the login redirect");
    const std::string words = "Launch this task in Home T3 and start work now.";
    t3_.fault({{"at", "t3_thread_launch"}, {"drop", true}, {"times", 1}});
    EXPECT_TRUE(say(words, thread).starts_with("Handoff was not completed: ")) << "dropped";

    EXPECT_EQ(
        say("Fix the logout too. Launch this task in Home T3 and start work now.", thread),
        "The T3 launch was already submitted and its result is uncertain. Say \u201cconfirm T3 "
        "handoff\u201d to recover the same saved request, or check T3. Cancel here does not stop a task in "
        "T3.")
        << "other words are no recovery";
    // The recovered launch is reported as "Handed off", not with the "Started work" of a first
    // attempt that succeeds.
    EXPECT_TRUE(say(words, thread).starts_with("Handed off to T3 Code" + std::string(dot) + home_api));
    const auto calls = t3_.calls_of("t3_thread_launch");
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(json::parse(calls[0].body)["params"], json::parse(calls[1].body)["params"]);
    EXPECT_EQ(launches().size(), 1U);
}

// Holds the confirmation at its project listing, cancels its capture there, and then lets it go
// on, which leaves the launch as the step that must not happen.
TEST_F(ThreadCommands, AConfirmationWithdrawnWhileItRunsIsNeitherAnsweredNorLaunched) {
    const std::string thread = note("Fix the login bug");
    say("hand off to T3 Code", thread);
    say("use handoff project 1", thread);
    // Preparing the draft may have listed projects as well, so the wait below looks for a call
    // beyond this count, not for the first one.
    const auto listed = t3_.calls_of("t3_project_list").size();
    t3_.fault({{"at", "t3_project_list"}, {"pause", true}, {"times", 1}});
    // Sent with message(), not say(): the answer is held up by the pause, and this command is not
    // meant to get one.
    const std::string confirm = message("confirm T3 handoff", thread).value("id", "");
    ASSERT_TRUE(eventually([&] { return t3_.calls_of("t3_project_list").size() > listed; }))
        << "the launch lists the projects first";
    // The cancel has to be accepted before release(). The other way round, the launch could go out
    // first and the test would prove nothing.
    ASSERT_EQ(request("POST", "/captures/" + confirm + "/cancel").status, 200);
    t3_.release();

    // The thread's commands are answered one at a time: this one's answer comes after the withdrawn one
    // ended.
    EXPECT_TRUE(say("hand off to T3 Code", thread).starts_with("Selected T3 project: " + home_api));
    const json withdrawn = capture(confirm);
    EXPECT_EQ(withdrawn.value("replyStatus", ""), "cancelled");
    EXPECT_TRUE(withdrawn["reply"].is_null()) << withdrawn.dump();
    // Stronger than an empty launch list: no launch request was sent at all, not even one that
    // failed.
    EXPECT_TRUE(t3_.calls_of("t3_thread_launch").empty());
    EXPECT_TRUE(launches().empty());
}

// The request brings its own task, so it stops at the review, and that task mentions api, so no
// project is asked for. That leaves a complete request waiting for its confirmation when the
// server dies.
TEST_F(ThreadCommands, AConfirmationAfterARestartLaunchesTheSavedRequest) {
    const std::string thread = note("Fix the login bug");
    const std::string review =
        say("Fix the api crash. Launch this task in Home T3 and start work now.", thread);
    EXPECT_TRUE(review.starts_with("Your message combines task content and launch wording")) << review;
    server_->kill_hard();
    // No new pairing follows: the connection, its credentials and the waiting request all have to
    // come back from what was stored. The feed is new too, so the next answer is looked for there.
    start();
    const std::string launched = say("confirm T3 handoff", thread);
    EXPECT_TRUE(launched.starts_with("Handed off to T3 Code" + std::string(dot) + home_api)) << launched;
    ASSERT_EQ(launches().size(), 1U);
    // The mode survives the restart as well; the saved request is still one to start work, not a
    // plan.
    EXPECT_EQ(launches()[0].value("interactionMode", ""), "default");
}

TEST_F(ThreadCommands, AnEmptyProjectListIsSaidAndNothingIsSaved) {
    // Changed after pairing, so the reply below shows that projects are read when the command
    // runs, not remembered from the pairing.
    t3_.projects(json::array());
    const std::string thread = note("Fix the login bug");
    EXPECT_EQ(say("hand off to T3 Code", thread),
              "Add a project in T3 Code first, then say \u201chand off to T3 Code\u201d again.");
    // Gets the answer for a thread without a draft, which shows that the failed attempt left none
    // behind.
    EXPECT_EQ(
        say("confirm T3 handoff", thread),
        "Say \u201chand off to T3 Code\u201d first to prepare this thread's brief and choose a project. "
        "Nothing was launched.");
}

TEST_F(ThreadCommands, WithoutAConnectionACommandIsNotCompletedAndSavesNothing) {
    ASSERT_EQ(request("DELETE", "/handoff/t3/connections/" + connections_.front()).status, 200);
    // The connection is already deleted, and TearDown would fail on a second delete of the same
    // id.
    connections_.clear();
    const std::string thread = note("Fix the login bug");
    const std::string not_completed =
        "Handoff was not completed: Add a named T3 connection in Varnel, then connect with a pairing code.";
    EXPECT_EQ(say("hand off to T3 Code", thread), not_completed);
    EXPECT_EQ(say("Fix the api. Launch this task in Home T3 and start work now.", thread), not_completed);
    // Neither failed command left something to confirm, although the second one named a complete
    // task and target.
    EXPECT_EQ(
        say("confirm T3 handoff", thread),
        "Say \u201chand off to T3 Code\u201d first to prepare this thread's brief and choose a project. "
        "Nothing was launched.");
    EXPECT_TRUE(launches().empty());
}

// The words of every recording, as the scripted speech helper hears them.
class SpokenCommands : public ThreadCommands {
protected:
    // Replaces the base SetUp instead of calling it, because the helper's text has to be in the
    // environment when the server starts. That is why the keyring check is repeated here, and the
    // double gets no project list.
    void SetUp() override {
        if (!varnel_test::inside_private_keyring()) {
            GTEST_SKIP() << varnel_test::outside_private_keyring;
        }
        start({{"VARNEL_FAKE_STT_TEXT", "Hand off to T3 Code."}});
        connections_.push_back(pair("Home T3", t3_));
    }
};

// Uploads a recording the way a device does: create the capture, send its chunks, then end it with
// their count. One chunk with seq 0 goes with a chunkCount of 1.
TEST_F(SpokenCommands, ARecordedCommandIsAnsweredOnItsCapture) {
    const std::string id = server_test::capture_id(1);
    json create{{"id", id}, {"device", "watch"}, {"startedAt", "2026-03-01T10:00:00.000Z"}};
    ASSERT_EQ(request("POST", "/captures", create.dump()).status, 201);
    const auto chunk = request("POST", "/captures/" + id + "/chunks?seq=0", server_test::spoken("anything"),
                               {{"Content-Type", "application/octet-stream"}});
    ASSERT_EQ(chunk.status, 200) << chunk.body;
    const auto ended = request("POST", "/captures/" + id + "/end", json{{"chunkCount", 1}}.dump());
    ASSERT_EQ(ended.status, 200) << ended.body;
    // The transcript has a capital letter and a full stop, yet it is taken as the typed command
    // would be. The recording opens its own thread, which holds no task, hence this reply.
    EXPECT_EQ(answer_of(id), "Describe the coding task in this thread first, then say \u201chand off to T3 "
                             "Code\u201d. Nothing was launched.");
}

} // namespace
