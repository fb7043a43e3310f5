// A handoff launch against a pipeline in this process, through the named connections to a scripted T3 client:
// the first launch and its saved attempt, retries that resend only the saved request, the guard's last look
// at the thread, the receipt's compare-and-set, the archive step, the thread's own gate, and the checks on
// the thread before anything is saved.

#include "../pipeline_fixture.hpp"
#include "fake_t3_client.hpp"
#include "server/captures/handoff/control_fingerprint.hpp"
#include "server/captures/handoff/launches.hpp"
#include "server/captures/handoff/preconditions.hpp"
#include "server/handoff/brief/brief.hpp"
#include "server/handoff/commands/context.hpp"
#include "server/handoff/connections/connections.hpp"
#include "server/handoff/project_id.hpp"
#include "server/handoff/tables/handoff_tables.hpp"

#include <boost/asio/use_future.hpp>

namespace launch_test {
namespace {

using pipeline_test::PipelineTest;
using varnel_test::eventually;
namespace asio = boost::asio;
namespace captures = varnel_server::captures;
namespace store = varnel_server::store;
namespace wire = varnel_server::wire;
using varnel_server::captures::Error;
namespace tables = varnel_server::handoff::tables;
namespace commands = varnel_server::handoff::commands;
namespace launches = varnel_server::captures::handoff;

// The guard's refusal text, shared by two outcomes: a first launch reports it behind "Nothing was
// launched. ", while a retry reports it bare, because an earlier attempt may have reached T3.
constexpr std::string_view canceled_before_submission =
    "The handoff was canceled before submission. Nothing new was launched; check T3 to reconcile any earlier "
    "attempt.";

// Sets up a pipeline whose single scripted client stands behind the named connections. A test
// scripts t3, launches through the pipeline and then compares three things: the result, the
// attempt in the store and what the client was sent.
class Launch : public PipelineTest {
protected:
    Launch() {
        // The factory ignores the connection's id and path and hands out the same fake each time,
        // so whatever a test sets on t3 applies to the next launch. The lambda holds its own
        // shared_ptr to the fake.
        connections = handoff::connections::Connections::load_mode(
            dir.path() / "data", "http://127.0.0.1:9/mcp", {runtime.io().get_executor(), &runtime.blocking()},
            {.clients = [client = t3](const std::string&, const std::filesystem::path&) { return client; }});
        pipeline().enable_t3_handoff(connections);
    }

    // A project as the connections list it: its id qualified with the connection's.
    handoff::Project project(std::string own_id = "proj-1", std::string name = "Acme") {
        // The id is qualified with the first listed connection, so it differs from the bare
        // "proj-1" that the client knows. Requests, attempts and receipts on the pipeline's side
        // carry the qualified form.
        const auto legacy = connections->entries()->front();
        return handoff::Project{.id = handoff::qualify(legacy.id, own_id),
                                .name = std::move(name),
                                .workspace_root = "/src/acme",
                                .connection_id = legacy.id,
                                .connection_name = legacy.name};
    }

    // A thread with one message; its id.
    std::string thread(const std::string& words = "Fix the login bug") { return type(words); }

    // The request id is the thread's id, and equal arguments give equal requests. Tests rely on
    // that when they call this again to retry "the same" request. With source_revision left empty,
    // a launch from the drawer does not make the thread eligible for archiving.
    handoff::Request request(const std::string& thread_id, std::string title = "Fix the login bug") {
        return handoff::Request{.source_revision = std::nullopt,
                                .request_id = thread_id,
                                .project_id = project().id,
                                .title = std::move(title),
                                .prompt = "Plan the fix.",
                                .interaction_mode = std::nullopt};
    }

    // Runs the launch coroutine to its result, so the calling test sees the store after the launch
    // has settled. The test of concurrent launches spawns the coroutine itself instead.
    varnel_server::captures::Result<handoff::Receipt> launch(const std::string& thread_id,
                                                             const handoff::Request& asked) {
        return run(pipeline().launches().handoff(thread_id, asked));
    }

    // A store error is thrown, so an empty result means that the thread has no saved attempt and
    // never that the reading failed.
    std::optional<handoff::Attempt> saved(const std::string& thread_id) {
        auto attempt = pipeline().with_store([&](store::Store& s) { return tables::handoff(s, thread_id); });
        if (!attempt) {
            throw std::runtime_error(attempt.error().text());
        }
        return *attempt;
    }

    bool archived(const std::string& thread_id) {
        return *pipeline().with_store([&](store::Store& s) { return s.is_archived(thread_id); });
    }

    // The revision the desktop's drawer hands out for the thread as it is now.
    std::string revision(const std::string& thread_id) {
        auto thread = pipeline().with_store([&](store::Store& s) { return s.conversation(thread_id); });
        return varnel_server::handoff::brief::fingerprint((*thread)->captures);
    }

    // Puts a capture's reply into a chosen state without running an agent; pending and waiting
    // make the thread busy, and draft keeps it from being archived.
    void set_reply(const std::string& id, wire::ReplyStatus status) {
        ASSERT_TRUE(pipeline().with_store([&](store::Store& s) { return s.set_reply_status(id, status); }));
    }

    // A typed command of the thread, handled as a handoff command whose answer is still to come.
    std::string command(const std::string& thread_id, const std::string& words) {
        // The capture joins the existing thread, and the "handoff" destination marks it as a
        // control command. Its pending reply does not count as unfinished agent work, so a launch
        // can go ahead around it.
        const std::string id = type(words, thread_id);
        EXPECT_TRUE(pipeline().with_store([&](store::Store& s) {
            return s.set_dispatch(id, "handoff", std::nullopt, wire::ReplyStatus::pending, std::nullopt,
                                  std::nullopt);
        }));
        return id;
    }

    // The thread's command draft as a prepared handoff with its project chosen, made from the thread as it
    // is.
    void prepare(const std::string& thread_id, const handoff::Request& asked) {
        // The fingerprint is taken from the thread at this moment, so an ordinary message added
        // afterwards makes the confirmation fail. Tests therefore call this once the thread holds
        // what the draft should cover.
        auto thread = pipeline().with_store([&](store::Store& s) { return s.conversation(thread_id); });
        const commands::Intent intent{.request = asked,
                                      .projects = {project()},
                                      .source_fingerprint = commands::context_fingerprint(**thread),
                                      .selected_project_id = asked.project_id,
                                      .start = std::nullopt};
        // Saving replaces the thread's earlier draft, which lets a test swap in another request by
        // preparing a second time.
        ASSERT_TRUE(pipeline().with_store(
            [&](store::Store& s) { return tables::save_handoff_intent(s, thread_id, intent); }));
    }

    // Launches by way of a command in the thread: the request has to match the prepared draft, and
    // confirmation is the id of the capture that gave the go-ahead.
    varnel_server::captures::Result<handoff::Receipt>
    confirm(const std::string& thread_id, const handoff::Request& asked, const std::string& confirmation) {
        return run(pipeline().launches().handoff_from_message(thread_id, asked, confirmation));
    }

    // Initialised before the fixture's constructor body runs, which the client factory there
    // depends on.
    std::shared_ptr<FakeT3Client> t3 = std::make_shared<FakeT3Client>();
    std::shared_ptr<handoff::connections::Connections> connections;
};

// The request as the client of its connection is handed it: with T3's own project id.
handoff::Request as_sent(handoff::Request request) {
    request.project_id = "proj-1";
    return request;
}

// The first check is an ASSERT because error() may not be read from a result that holds a value.
// It leaves only this helper, so the calling test still runs its later checks.
void expect_refused(const varnel_server::captures::Result<handoff::Receipt>& result, Error::Kind kind,
                    std::string_view text) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), kind);
    EXPECT_EQ(result.error().text(), text);
}

// Covers the whole first launch: the attempt records the request, project, grant and covered
// captures, then takes the receipt. A second call with the same request is answered from that
// record without reaching the client.
TEST_F(Launch, AFirstLaunchSavesItsAttemptSendsOnceAndASecondOneAnswersTheStoredReceipt) {
    const std::string id = thread();
    const std::string later = type("It fails on Safari", id);
    auto asked = request(id);

    auto first = launch(id, asked);
    ASSERT_TRUE(first) << first.error().text();
    // The receipt comes back with the qualified project id, the same one the request used, not
    // T3's own.
    EXPECT_EQ(first->project_id, project().id);

    const auto attempt = saved(id);
    ASSERT_TRUE(attempt);
    EXPECT_EQ(attempt->request, asked);
    EXPECT_EQ(attempt->project, project());
    EXPECT_EQ(attempt->grant_namespace, "grant-1");
    // The attempt keeps its capture ids in sorted order, so the expected ids are sorted too and do
    // not depend on the order in which the messages were typed.
    auto ids = std::vector{id, later};
    std::ranges::sort(ids);
    EXPECT_EQ(attempt->capture_ids, ids);
    EXPECT_EQ(attempt->capture_fingerprint, revision(id));
    EXPECT_EQ(attempt->receipt, *first);
    EXPECT_EQ(attempt->error, std::nullopt);
    EXPECT_FALSE(attempt->archive_eligible) << "the drawer gave no revision";
    EXPECT_TRUE(attempt->control_captures.empty());
    EXPECT_EQ(t3->asked_namespace(), 1U);

    auto again = launch(id, asked);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    // Still one request sent after two launches, so the second answer came from the stored
    // receipt.
    EXPECT_EQ(t3->sent().size(), 1U);
    EXPECT_FALSE(archived(id));
}

TEST_F(Launch, ADefiniteFailureRemovesTheAttemptSoAChangedRequestLaunchesAfresh) {
    const std::string id = thread();
    // uncertain = false says that T3 surely started nothing. The attempt can then be dropped, and
    // with it the rule that only the unchanged request may follow.
    t3->answer(handoff::LaunchError{.uncertain = false, .message = "T3 refused the project."});

    expect_refused(launch(id, request(id)), Error::Kind::invalid,
                   "Nothing was launched. T3 refused the project.");
    EXPECT_FALSE(saved(id));

    auto changed = request(id, "Fix the sign-in bug");
    auto fresh = launch(id, changed);
    ASSERT_TRUE(fresh) << fresh.error().text();
    // Both requests reached the client, each with T3's own project id in place of the qualified
    // one.
    EXPECT_EQ(t3->sent(), (std::vector{as_sent(request(id)), as_sent(changed)}));
}

TEST_F(Launch, AnUncertainOutcomeKeepsTheAttemptAndOnlyTheSameRequestIsSentAgain) {
    const std::string id = thread();
    const std::string stopped = "The T3 connection task stopped unexpectedly.";
    // uncertain = true leaves open whether T3 started a run. The attempt stays with its error,
    // because a different request sent now could start a second run beside the first.
    t3->answer(handoff::LaunchError{.uncertain = true, .message = stopped});
    auto asked = request(id);

    expect_refused(launch(id, asked), Error::Kind::upstream, stopped);
    ASSERT_TRUE(saved(id));
    EXPECT_EQ(saved(id)->error, stopped);

    auto changed = asked;
    changed.prompt = "Plan the fix, then write tests.";
    expect_refused(launch(id, changed), Error::Kind::conflict,
                   "A launch already exists for this thread. Refresh and retry its unchanged request.");
    // The changed prompt was refused before the client saw it, so the count stays at the one
    // original send.
    EXPECT_EQ(t3->sent().size(), 1U);

    // The project is no longer listed, yet the retry goes out: it sends the saved project, never a new
    // choice.
    t3->listed = std::vector<handoff::Project>{};
    auto retried = launch(id, asked);
    ASSERT_TRUE(retried) << retried.error().text();
    EXPECT_EQ(t3->sent(), (std::vector{as_sent(asked), as_sent(asked)}));
    EXPECT_EQ(saved(id)->receipt, *retried);
    // Storing the receipt also clears the error left by the first try.
    EXPECT_EQ(saved(id)->error, std::nullopt);
}

// An attempt is tied to the grant it was saved under. A retry reads the grant again and stops if
// it differs or cannot be read, leaving the saved attempt and its earlier error as they were.
TEST_F(Launch, ARetryFailsWithoutSendingWhenTheGrantOrItsReadingChanged) {
    struct Case {
        handoff::Outcome<std::string> grant;
        Error::Kind kind;
        std::string text;
    };
    const std::vector<Case> cases{
        {std::string("grant-2"), Error::Kind::conflict,
         "T3 authorization changed. Check T3 for the earlier launch; retrying under a new grant could "
         "duplicate "
         "it."},
        {std::unexpected(std::string("The T3 connection was removed.")), Error::Kind::upstream,
         "The T3 connection was removed."},
    };
    for (const auto& [grant, kind, text] : cases) {
        SCOPED_TRACE(text);
        const std::string id = thread();
        // The fake is shared by all passes, so the grant is put back before each first launch;
        // otherwise the second pass would start under the grant that the first one ended with.
        t3->grant = "grant-1";
        t3->answer(handoff::LaunchError{.uncertain = true, .message = "Lost the answer."});
        ASSERT_FALSE(launch(id, request(id)));
        // Counted after the first launch of this pass, since sends from earlier passes add up in
        // the same fake.
        const auto sent = t3->sent().size();

        t3->grant = grant;
        expect_refused(launch(id, request(id)), kind, text);
        EXPECT_EQ(t3->sent().size(), sent);
        EXPECT_EQ(saved(id)->error, "Lost the answer.");
    }
}

// These failures come from loading the projects or reading the grant, both of which happen before
// the attempt is saved. The thread is left without a record and can be launched again with
// whatever request suits.
TEST_F(Launch, AFirstLaunchThatCannotStartSavesNothing) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        Error::Kind kind;
        std::string text;
    };
    const std::vector<Case> cases{
        {"no projects", [this]() { t3->listed = std::unexpected(std::string("T3 is offline.")); },
         Error::Kind::invalid,
         "Nothing was launched. Could not load T3 projects: Default T3: T3 is offline."},
        {"project gone", [this]() { t3->listed = std::vector{t3_project("proj-2", "Other")}; },
         Error::Kind::invalid, "This project is no longer available in T3. Refresh the project list."},
        {"no grant", [this]() { t3->grant = std::unexpected(std::string("Pair this connection.")); },
         Error::Kind::invalid,
         "Nothing was launched. Could not verify T3 authorization: Pair this connection."},
    };
    for (const auto& [name, arrange, kind, text] : cases) {
        SCOPED_TRACE(name);
        // Restores a listing and a grant that would let the launch succeed, so that arrange breaks
        // exactly one thing per pass.
        t3->listed = std::vector{t3_project()};
        t3->grant = "grant-1";
        arrange();
        const std::string id = thread();
        expect_refused(launch(id, request(id)), kind, text);
        EXPECT_FALSE(saved(id));
    }
    EXPECT_TRUE(t3->sent().empty());
}

TEST_F(Launch, ABusyThreadIsRefusedBeforeAnythingIsSaved) {
    const std::string busy =
        "Wait for this thread's recording or agent work to finish before handing it off. "
        "Nothing was launched; existing work has not been changed.";
    struct Case {
        std::string name;
        std::function<void(const std::string& capture)> arrange;
    };
    const std::vector<Case> cases{
        {"recording",
         [this](const std::string& capture) {
             // Written straight to the status column, which gives a capture that stays in
             // recording without any audio behind it.
             ASSERT_TRUE(pipeline().with_store([&](store::Store& s) {
                 return s.set_capture(capture, store::CaptureColumn::status, "recording");
             }));
         }},
        {"finalizing",
         [this](const std::string& capture) {
             ASSERT_TRUE(pipeline().with_store([&](store::Store& s) {
                 return s.set_capture(capture, store::CaptureColumn::status, "finalizing");
             }));
         }},
        {"reply pending",
         [this](const std::string& capture) { set_reply(capture, wire::ReplyStatus::pending); }},
        {"reply waiting",
         [this](const std::string& capture) { set_reply(capture, wire::ReplyStatus::waiting); }},
        {"a job waiting in the queue",
         [this](const std::string& capture) {
             // A queued job is not visible in the capture's own status or reply, so this case
             // shows that the queue is looked at as well. The job goes in under the thread's id,
             // taken from the stored capture, while the pipeline lock is held.
             auto state = pipeline().lock();
             const auto thread_id = state->store->get(capture)->value().conversation_id;
             state->jobs.push(thread_id, captures::Job{.capture_id = capture});
         }},
    };
    for (const auto& [name, arrange] : cases) {
        SCOPED_TRACE(name);
        const std::string id = thread();
        // Only the second message is made busy. The refusal thus shows that the check covers the
        // thread's captures and not just the one that opened it.
        const std::string second = type("And the logout one", id);
        arrange(second);
        expect_refused(launch(id, request(id)), Error::Kind::invalid, busy);
        EXPECT_FALSE(saved(id));
    }
    EXPECT_TRUE(t3->sent().empty());
}

// Calls the busy check directly with the pipeline state locked for the whole test, so the queue
// can be put into each position by hand.
TEST_F(Launch, TheJobInHandIsNoQueuedWorkButOneWaitingBehindItIs) {
    const std::string id = thread();
    auto state = pipeline().lock();
    auto captures = launches::thread_captures(*state->store, id);
    ASSERT_TRUE(captures);
    EXPECT_FALSE(launches::thread_busy(*state, id, *captures));

    // One job is pushed and taken at once, which leaves a queue that exists but has none waiting.
    // has_queue is true, yet the thread is not busy, so the check must not rest on has_queue
    // alone.
    state->jobs.push(id, captures::Job{.capture_id = id});
    ASSERT_TRUE(state->jobs.next(id)) << "the drain task takes the job in hand";
    EXPECT_TRUE(state->jobs.has_queue(id));
    EXPECT_FALSE(launches::thread_busy(*state, id, *captures));

    // Now one job is in hand and one waits behind it, and that waiting one makes the thread busy.
    state->jobs.push(id, captures::Job{.capture_id = "another"});
    EXPECT_TRUE(launches::thread_busy(*state, id, *captures));
}

TEST_F(Launch, TheGuardRefusesACancelThatArrivedAfterTheSaveAndTheAttemptGoes) {
    const std::string id = thread();
    // The hook runs after the attempt is saved and before the client asks the guard, the last
    // point at which a cancel can still stop the send.
    t3->before_guard = [this, id] { command(id, "cancel handoff"); };

    expect_refused(launch(id, request(id)), Error::Kind::invalid,
                   std::string("Nothing was launched. ") + std::string(canceled_before_submission));
    // The client is given the guard's bare text; the "Nothing was launched. " in front of it is
    // added on the way back to the caller.
    EXPECT_EQ(t3->refused(), std::vector{std::string(canceled_before_submission)});
    EXPECT_TRUE(t3->sent().empty());
    EXPECT_FALSE(saved(id));
}

TEST_F(Launch, TheGuardRefusesWhenACoveredCaptureWasDeleted) {
    const std::string id = thread();
    const std::string later = type("It fails on Safari", id);
    // The deleted message is one of the captures recorded in the attempt, and the guard looks for
    // those again in the store. Losing a single one is enough to refuse, even though the thread
    // itself remains.
    t3->before_guard = [this, later] {
        ASSERT_TRUE(pipeline().with_store([&](store::Store& s) { return s.delete_capture(later); }));
    };

    expect_refused(launch(id, request(id)), Error::Kind::invalid,
                   "Nothing was launched. The handoff source was deleted. Nothing new was launched.");
    EXPECT_TRUE(t3->sent().empty());
    EXPECT_FALSE(saved(id));
}

// The same refusal ends differently on a retry. The earlier send may have started a run, so the
// attempt must survive, and the outcome is upstream rather than invalid.
TEST_F(Launch, ARetryRefusedByItsGuardKeepsTheAttemptWithTheRefusal) {
    const std::string id = thread();
    t3->answer(handoff::LaunchError{.uncertain = true, .message = "Lost the answer."});
    ASSERT_FALSE(launch(id, request(id)));

    // Set only after the first launch, so that the first one passes its guard and ends uncertain.
    t3->before_guard = [this, id] { command(id, "cancel handoff"); };
    expect_refused(launch(id, request(id)), Error::Kind::upstream, canceled_before_submission);
    ASSERT_TRUE(saved(id));
    // The guard's refusal has replaced "Lost the answer." as the saved error.
    EXPECT_EQ(saved(id)->error, std::string(canceled_before_submission));
    EXPECT_EQ(t3->sent().size(), 1U);
}

TEST_F(Launch, APendingCancelStopsARetryBeforeItIsSent) {
    const std::string id = thread();
    t3->answer(handoff::LaunchError{.uncertain = true, .message = "Lost the answer."});
    ASSERT_FALSE(launch(id, request(id)));
    // The cancel is already in the thread when the retry begins, so it is refused as a conflict
    // with its own text instead of by the guard. The wording also differs from the other tests and
    // still counts as a cancel.
    command(id, "Cancel the handoff.");

    expect_refused(
        launch(id, request(id)), Error::Kind::conflict,
        "The handoff retry was canceled. Check T3 to reconcile the earlier attempt; its saved request "
        "remains unchanged.");
    EXPECT_EQ(t3->sent().size(), 1U);
    EXPECT_EQ(saved(id)->request, request(id));
}

// A receipt without a thread id or a run id proves no launch, but it does not disprove one either.
// The outcome is handled as uncertain: the receipt is not stored, and the attempt stays with the
// error.
TEST_F(Launch, AnIncompleteReceiptIsNotStored) {
    const std::string incomplete = "T3 returned an incomplete launch receipt. Check T3 before retrying.";
    const handoff::Receipt complete{.thread_id = "t3-thread",
                                    .run_id = "run-1",
                                    .project_id = "proj-1",
                                    .project_name = "Acme",
                                    .thread_url = std::nullopt,
                                    .created_at = "2026-03-01T10:00:00.000Z",
                                    .status = "created"};
    // Each copy lacks one id and keeps the other, so either gap must be caught by itself.
    auto no_thread = complete;
    no_thread.thread_id.clear();
    auto no_run = complete;
    no_run.run_id.clear();
    for (const auto& receipt : {no_thread, no_run}) {
        const std::string id = thread();
        t3->answer(receipt);
        expect_refused(launch(id, request(id)), Error::Kind::upstream, incomplete);
        ASSERT_TRUE(saved(id));
        EXPECT_EQ(saved(id)->receipt, std::nullopt);
        EXPECT_EQ(saved(id)->error, incomplete);
    }
}

TEST_F(Launch, AnUnchangedThreadIsArchivedOnceItsReceiptIsStored) {
    const std::string id = thread();
    auto asked = request(id);
    // Taken from the thread as it stands. It still matches when the attempt is saved and when the
    // receipt is stored, so the thread may be archived.
    asked.source_revision = revision(id);

    ASSERT_TRUE(launch(id, asked));
    EXPECT_TRUE(saved(id)->archive_eligible);
    EXPECT_TRUE(archived(id));
}

// Archiving is a separate decision from launching. In both cases the launch succeeds and its
// receipt is stored, and only the archive step is left out.
TEST_F(Launch, AThreadThatChangedOrHoldsADraftIsNotArchivedAndStillAnswersTheReceipt) {
    struct Case {
        std::string name;
        std::function<void(const std::string& thread_id)> before_launch;
        std::function<void(const std::string& thread_id)> during_launch;
    };
    const auto nothing = [](const std::string&) {};
    const std::vector<Case> cases{
        {"a message added on the way", nothing,
         [this](const std::string& thread_id) { type("One more thing", thread_id); }},
        {"a held draft",
         [this](const std::string& thread_id) {
             // The draft is added before the revision is taken, so the revision matches. What
             // holds back the archive here is the draft itself, not a change in the thread.
             set_reply(type("Not sent yet", thread_id), wire::ReplyStatus::draft);
         },
         nothing},
    };
    for (const auto& [name, before_launch, during_launch] : cases) {
        SCOPED_TRACE(name);
        const std::string id = thread();
        before_launch(id);
        auto asked = request(id);
        asked.source_revision = revision(id);
        // For the first case the message arrives after the attempt is saved. The guard lets the
        // launch pass, since the captures it covers are still there, but the thread no longer
        // equals the one that was handed off. The reference points into cases, which outlives the
        // launch.
        t3->before_guard = [&during_launch, id] { during_launch(id); };
        auto launched = launch(id, asked);
        ASSERT_TRUE(launched) << launched.error().text();
        EXPECT_EQ(saved(id)->receipt, *launched);
        EXPECT_FALSE(archived(id));
    }
}

TEST_F(Launch, AnArchiveThatFailsLeavesTheLaunchAnsweredWithItsReceipt) {
    const std::string id = thread();
    // The trigger is created after the thread, so it does not disturb the typing. It aborts later
    // inserts into conversations, which the archive step runs into while the receipt has been
    // stored by then.
    ASSERT_TRUE(pipeline().with_store([](store::Store& s) {
        return s.database().execute("CREATE TRIGGER refuse_archive BEFORE INSERT ON conversations "
                                    "BEGIN SELECT RAISE(ABORT, 'archiving refused'); END");
    }));
    auto asked = request(id);
    asked.source_revision = revision(id);

    auto launched = launch(id, asked);
    ASSERT_TRUE(launched) << launched.error().text();
    EXPECT_EQ(saved(id)->receipt, *launched);
    EXPECT_FALSE(archived(id));
}

// Holds the client so that launches stop inside T3 at a known point. Two launches share one thread
// and a third uses another, which separates waiting on the thread's own gate from waiting on T3.
TEST_F(Launch, LaunchesOfOneThreadWaitForEachOtherWhileOtherThreadsGoOn) {
    const std::string held_thread = thread();
    const std::string other_thread = thread("Write the release notes");
    t3->hold();
    // Spawned with a future rather than run to its end, because the launch cannot finish until the
    // client is released.
    auto first = asio::co_spawn(
        runtime.io(), pipeline().launches().handoff(held_thread, request(held_thread)), asio::use_future);
    ASSERT_TRUE(eventually([&] { return t3->waiting() == 1; }));
    auto second = asio::co_spawn(
        runtime.io(), pipeline().launches().handoff(held_thread, request(held_thread)), asio::use_future);
    auto other = asio::co_spawn(
        runtime.io(), pipeline().launches().handoff(other_thread, request(other_thread)), asio::use_future);
    ASSERT_TRUE(eventually([&] { return t3->waiting() == 2; })) << "the other thread's launch reached T3";
    // A wait of zero seconds just looks at the future. The second launch was spawned before the
    // other thread's, yet it is still unfinished while the other one has got as far as T3.
    EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    t3->release();

    const auto one = first.get();
    const auto two = second.get();
    ASSERT_TRUE(one && two && other.get());
    // The second launch got the gate after the first had stored its receipt, so both answer with
    // the same one.
    EXPECT_EQ(*one, *two);
    // waiting() still gives 2 after the release, so it counts the launches that have reached the
    // held client. A third would mean that the second launch was sent too.
    EXPECT_EQ(t3->waiting(), 2U) << "the second launch of the held thread answered the stored receipt";
}

// An exception from the client is turned into an upstream error. The text depends on the way in:
// the drawer is told to retry, and a launch from the thread is told to confirm again.
TEST_F(Launch, ALaunchWhoseTaskBreaksDownIsInterrupted) {
    const std::string id = thread();
    t3->answer(FakeT3Client::Thrown{});
    expect_refused(launch(id, request(id)), Error::Kind::upstream,
                   "Handoff was interrupted. Retry the same request to recover its result.");
    // A scripted answer serves one launch, so the exception is set anew for the confirmed one.
    t3->answer(FakeT3Client::Thrown{});
    const std::string other = thread("Write the release notes");
    const std::string confirmation = command(other, "confirm T3 handoff");
    prepare(other, request(other));
    expect_refused(confirm(other, request(other), confirmation), Error::Kind::upstream,
                   "Handoff was interrupted. Confirm again to recover the same request.");
}

// A thread id that was deleted gives a conflict, while an id that never existed is an unknown
// conversation. Neither reaches the client.
TEST_F(Launch, ThreadsThatCannotBeLaunchedAreRefusedBeforeTheStore) {
    const std::string id = thread();
    ASSERT_TRUE(pipeline().with_store([&](store::Store& s) { return s.delete_conversation(id); }));
    type("Restored", std::nullopt);
    expect_refused(launch(id, request(id)), Error::Kind::conflict,
                   "This thread was deleted and restored. Start a new thread to hand it off safely.");
    expect_refused(launch("no-such-thread", request("no-such-thread")), Error::Kind::unknown_conversation,
                   "unknown conversation");
    EXPECT_TRUE(t3->sent().empty());
}

// Uses the plain pipeline fixture, where enable_t3_handoff has not been called.
class Unconfigured : public PipelineTest {};

TEST_F(Unconfigured, WithoutTheConnectionsEveryLaunchIsRefused) {
    const std::string id = type("Fix the login bug");
    const handoff::Request asked{.request_id = id, .project_id = "proj-1", .title = "Fix", .prompt = "Plan."};
    expect_refused(run(pipeline().launches().handoff(id, asked)), Error::Kind::upstream,
                   "T3 handoff is not configured on this host.");
}

// ---- Launches confirmed in the thread ----

TEST_F(Launch, AConfirmedLaunchRecordsItsConfirmationAndArchivesAroundIt) {
    // The thread now holds one ordinary message and one control command, which the attempt keeps
    // apart: the message goes into capture_ids, the command into control_captures with its
    // fingerprint.
    const std::string id = thread();
    const std::string confirmation = command(id, "confirm T3 handoff");
    auto asked = request(id);
    prepare(id, asked);

    auto launched = confirm(id, asked, confirmation);
    ASSERT_TRUE(launched) << launched.error().text();
    const auto attempt = saved(id);
    EXPECT_EQ(attempt->capture_ids, std::vector{id});
    // Eligible although the request carries no source_revision. For a confirmed launch, the
    // prepared draft's own check of the thread takes that place.
    EXPECT_TRUE(attempt->archive_eligible);
    // The fingerprint is worked out again from the stored confirmation after the launch and must
    // equal the one that was saved.
    EXPECT_EQ(attempt->control_captures,
              (std::map<std::string, std::string>{
                  {confirmation, launches::control_fingerprint(*stored(confirmation))}}));
    EXPECT_TRUE(archived(id)) << "the confirmation still waits for its answer, yet the thread is unchanged";
}

// Each pass begins with a confirmation that would launch and then spoils one part of it. The
// confirmation must still await its answer, a draft must exist, and both the thread and the
// request must match that draft.
TEST_F(Launch, AConfirmationThatNoLongerHoldsLaunchesNothing) {
    const std::string changed = "The handoff confirmation was canceled or changed. Nothing new was launched.";
    struct Case {
        std::string name;
        std::function<void(const std::string& thread_id, const std::string& confirmation)> arrange;
        Error::Kind kind;
        std::string text;
    };
    const std::vector<Case> cases{
        {"answered already",
         [this](const std::string&, const std::string& confirmation) {
             // A confirmation counts only while its reply is pending. Once answered it is spent,
             // so it cannot launch a second time.
             set_reply(confirmation, wire::ReplyStatus::done);
         },
         Error::Kind::conflict, changed},
        {"no draft",
         [this](const std::string& thread_id, const std::string&) {
             // Saving an empty intent clears the thread's draft.
             ASSERT_TRUE(pipeline().with_store(
                 [&](store::Store& s) { return tables::save_handoff_intent(s, thread_id, std::nullopt); }));
         },
         Error::Kind::conflict, "Prepare and select the handoff project again before confirming."},
        {"a message after the draft",
         [this](const std::string& thread_id, const std::string&) { type("Also fix it", thread_id); },
         Error::Kind::conflict,
         "The handoff brief or conversation changed. Say \u201chand off to T3 Code\u201d again to review the "
         "updated context. Nothing was launched."},
        {"another request drafted",
         [this](const std::string& thread_id, const std::string&) {
             // The thread is unchanged here, but the draft now has another title than the request
             // being confirmed. The refusal is the same as for a changed thread.
             prepare(thread_id, request(thread_id, "Another title"));
         },
         Error::Kind::conflict,
         "The handoff brief or conversation changed. Say \u201chand off to T3 Code\u201d again to review the "
         "updated context. Nothing was launched."},
    };
    for (const auto& [name, arrange, kind, text] : cases) {
        SCOPED_TRACE(name);
        const std::string id = thread();
        const std::string confirmation = command(id, "confirm T3 handoff");
        prepare(id, request(id));
        arrange(id, confirmation);
        expect_refused(confirm(id, request(id), confirmation), kind, text);
        EXPECT_FALSE(saved(id));
    }
    EXPECT_TRUE(t3->sent().empty());
}

// The confirmation holds when the attempt is saved and changes before the send. The guard compares
// it with the saved fingerprint, and as this is a first launch, the refusal also removes the
// attempt.
TEST_F(Launch, TheGuardRefusesAConfirmationThatChangedOnTheWay) {
    const std::string id = thread();
    const std::string confirmation = command(id, "confirm T3 handoff");
    prepare(id, request(id));
    t3->before_guard = [this, confirmation] {
        ASSERT_TRUE(pipeline().with_store([&](store::Store& s) {
            // Only the partial text changes. It is part of the fingerprint, so that is enough to
            // refuse.
            return s.set_capture(confirmation, store::CaptureColumn::partial, "confirm T3 handoff now");
        }));
    };

    expect_refused(confirm(id, request(id), confirmation), Error::Kind::invalid,
                   "Nothing was launched. The handoff confirmation changed. Nothing new was launched.");
    EXPECT_TRUE(t3->sent().empty());
    EXPECT_FALSE(saved(id));
}

TEST_F(Launch, AMessageLaunchChecksTheRequestFirst) {
    const std::string id = thread();
    const std::string confirmation = command(id, "confirm T3 handoff");
    auto asked = request(id);
    // Three spaces fall short of the minimum of 1 character, so blanks do not count. No draft was
    // prepared either, yet the answer is about the title, which shows that the request is checked
    // before the draft.
    asked.title = "   ";
    expect_refused(confirm(id, asked, confirmation), Error::Kind::invalid,
                   "The title must contain 1 to 200 characters.");
}

// The fingerprint has to notice a changed command and ignore the host's own answer to it.
// Otherwise answering the confirmation would look like a changed confirmation.
TEST(ControlFingerprint, ChangesWithWhatTheCommandSaidNotWithItsAnswer) {
    wire::Capture base;
    base.id = "c1";
    base.conversation_id = "t1";
    base.started_at = "2026-03-01T10:00:00.000Z";
    base.status = wire::CaptureStatus::done;
    base.transcript = "confirm T3 handoff";
    base.destination = "handoff";
    base.audio_seconds = 1.5;
    base.audio_bytes = 48000;
    const std::string original = launches::control_fingerprint(base);
    EXPECT_EQ(original.size(), 64U);

    using Change = std::function<void(wire::Capture&)>;
    // Each entry changes one field of a fresh copy of base, so a field that dropped out of the
    // fingerprint would fail under its own name.
    const std::vector<std::pair<std::string, Change>> changing{
        {"transcript", [](wire::Capture& c) { c.transcript = "cancel handoff"; }},
        {"raw transcript", [](wire::Capture& c) { c.raw_transcript = "confirm t three handoff"; }},
        {"partial", [](wire::Capture& c) { c.partial = "confirm"; }},
        {"status", [](wire::Capture& c) { c.status = wire::CaptureStatus::failed; }},
        {"end", [](wire::Capture& c) { c.ended_at = "2026-03-01T10:00:02.000Z"; }},
        {"audio length", [](wire::Capture& c) { c.audio_seconds = 2.0; }},
        {"audio bytes", [](wire::Capture& c) { c.audio_bytes = 64000; }},
        {"destination", [](wire::Capture& c) { c.destination.reset(); }},
    };
    for (const auto& [name, change] : changing) {
        auto changed = base;
        change(changed);
        EXPECT_NE(launches::control_fingerprint(changed), original) << name;
    }
    // These fields describe the reply and not the command, so the value must stay the same.
    const std::vector<std::pair<std::string, Change>> keeping{
        {"reply", [](wire::Capture& c) { c.reply = "Started in T3."; }},
        {"reply status", [](wire::Capture& c) { c.reply_status = wire::ReplyStatus::done; }},
        {"read mark", [](wire::Capture& c) { c.reply_read = true; }},
        {"model", [](wire::Capture& c) { c.model = "gpt"; }},
    };
    for (const auto& [name, change] : keeping) {
        auto changed = base;
        change(changed);
        EXPECT_EQ(launches::control_fingerprint(changed), original) << name;
    }
    // Infinity and NaN are both no finite number, so the two captures must share one fingerprint
    // instead of failing or differing by how such a value would be printed.
    auto endless = base;
    endless.audio_seconds = std::numeric_limits<double>::infinity();
    auto unknown = base;
    unknown.audio_seconds = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(launches::control_fingerprint(endless), launches::control_fingerprint(unknown))
        << "a length that is no number is written as null";
}

} // namespace
} // namespace launch_test
