// The handoff draft of a thread against a pipeline in this process, through the named connections to a
// scripted T3 client: a thread never handed off (projects listed live, a suggestion preselected), one with a
// saved command draft, one whose launch was confirmed, failed or may have gone out, a deleted one, and the
// remembered target beside them.

#include "../pipeline_fixture.hpp"
#include "fake_t3_client.hpp"
#include "server/captures/handoff/draft.hpp"
#include "server/captures/handoff/launches.hpp"
#include "server/captures/handoff/recent_target.hpp"
#include "server/handoff/brief/brief.hpp"
#include "server/handoff/commands/context.hpp"
#include "server/handoff/connections/connections.hpp"
#include "server/handoff/project_id.hpp"
#include "server/handoff/tables/handoff_tables.hpp"

namespace launch_test {
namespace {

using pipeline_test::PipelineTest;
namespace store = varnel_server::store;
namespace wire = varnel_server::wire;
namespace tables = varnel_server::handoff::tables;
namespace commands = varnel_server::handoff::commands;
namespace pipeline_handoff = varnel_server::captures::handoff;
namespace texts = varnel_server::captures::handoff::draft_texts;
using pipeline_handoff::Draft;
using varnel_server::captures::Error;

// Starts with no T3 connections in the pipeline: a test that needs them calls enable() first, and
// the ones about a missing transport leave it out or call it midway.
class Drafts : public PipelineTest {
protected:
    void enable() {
        // The client factory ignores the connection it is asked for and hands back the one fake,
        // so whatever a test scripts on t3 after enable() still takes effect. It holds its own
        // copy of the pointer: script the object t3 points to, since a new object put in t3 later
        // would not reach the connections.
        connections = handoff::connections::Connections::load_mode(
            dir.path() / "data", "http://127.0.0.1:9/mcp", {runtime.io().get_executor(), &runtime.blocking()},
            {.clients = [client = t3](const std::string&, const std::filesystem::path&) { return client; }});
        pipeline().enable_t3_handoff(connections);
    }

    // Needs enable() first, as connections is null until then, and an entry still in the registry.
    std::string legacy_id() { return connections->entries()->front().id; }

    // T3's project as the connections list it.
    handoff::Project listed(const handoff::Project& own) {
        const auto legacy = connections->entries()->front();
        auto project = own;
        // The fake lists a project under T3's own id, such as "atlas", while a draft carries the
        // id qualified with the connection's. Expected values must go through here, or they would
        // never equal what the draft holds.
        project.id = handoff::qualify(legacy.id, own.id);
        project.connection_id = legacy.id;
        project.connection_name = legacy.name;
        return project;
    }

    // Takes projects with their own, unqualified ids, which the connections qualify.
    void lists(std::vector<handoff::Project> own) { t3->listed = std::move(own); }

    // Keeps the error, for the tests that expect a refusal.
    varnel_server::captures::Result<Draft> draft(const std::string& thread_id) {
        return run(pipeline_handoff::handoff_draft(pipeline(), thread_id));
    }

    // For the tests that expect a draft: a refusal throws with its text, so the test fails with
    // the reason instead of reading an empty result.
    Draft draft_of(const std::string& thread_id) {
        auto made = draft(thread_id);
        if (!made) {
            throw std::runtime_error(made.error().text());
        }
        return *made;
    }

    wire::Conversation conversation(const std::string& thread_id) {
        // The first dereference takes the store's answer, the second the thread found in it, so
        // the thread must exist.
        return **pipeline().with_store([&](store::Store& s) { return s.conversation(thread_id); });
    }

    // Gives an equal request each time for the same thread, so a test can build it again and
    // compare it with the attempt a draft reports. It reads the registry through listed(), hence
    // only after enable().
    handoff::Request request(const std::string& thread_id) {
        return handoff::Request{.source_revision = std::nullopt,
                                .request_id = thread_id,
                                .project_id = listed(t3_project()).id,
                                .title = "Fix the login bug",
                                .prompt = "Plan the fix.",
                                .interaction_mode = std::nullopt};
    }

    // A launch whose outcome the client scripts (a receipt when nothing is scripted).
    void launch(const std::string& thread_id) {
        (void)run(pipeline().launches().handoff(thread_id, request(thread_id)));
        // The launch's own answer is dropped above because some tests script a failure. What they
        // all need is the saved attempt, which is checked here.
        ASSERT_TRUE(*pipeline().with_store([&](store::Store& s) { return tables::handoff(s, thread_id); }));
    }

    // Writes the row directly, so a test chooses the fingerprint and the selected project itself.
    void save_intent(const std::string& thread_id, const commands::Intent& intent) {
        ASSERT_TRUE(pipeline().with_store(
            [&](store::Store& s) { return tables::save_handoff_intent(s, thread_id, intent); }));
    }

    std::shared_ptr<FakeT3Client> t3 = std::make_shared<FakeT3Client>();
    std::shared_ptr<handoff::connections::Connections> connections;
};

const handoff::Project atlas{.id = "atlas", .name = "Atlas", .workspace_root = "/src/atlas"};
const handoff::Project beacon{.id = "beacon", .name = "Beacon", .workspace_root = "/src/beacon"};

TEST_F(Drafts, ANewThreadListsTheProjectsAndPreselectsTheOneItNames) {
    enable();
    lists({atlas, beacon});
    // Names the project listed second, so a draft that simply took the first one would fail. The
    // second capture goes into the same thread, and the title expected below still comes from the
    // first.
    const std::string id = type("The beacon login fails");
    type("It fails on Safari", id);

    const Draft made = draft_of(id);
    const auto thread = conversation(id);
    EXPECT_EQ(made.source_revision, varnel_server::handoff::brief::fingerprint(thread.captures));
    EXPECT_EQ(made.request_id, id);
    EXPECT_EQ(made.interaction_mode, handoff::InteractionMode::plan);
    EXPECT_TRUE(made.available);
    EXPECT_TRUE(made.can_edit);
    EXPECT_EQ(made.projects, (std::vector{listed(atlas), listed(beacon)}));
    EXPECT_EQ(made.selected_project_id, listed(beacon).id);
    // Suggestions are keyed by connection, and there is one connection here, so the map has a
    // single entry.
    EXPECT_EQ(made.suggested_project_ids,
              (std::map<std::string, std::string>{{legacy_id(), listed(beacon).id}}));
    EXPECT_EQ(made.detail, texts::starts_planning);
    EXPECT_EQ(made.title, "The beacon login fails");
    EXPECT_EQ(made.prompt,
              varnel_server::handoff::brief::brief_for_mode(thread, handoff::InteractionMode::plan));
    EXPECT_EQ(made.attempt, std::nullopt);
    EXPECT_EQ(made.receipt, std::nullopt);
    EXPECT_EQ(made.recent_target_id, std::nullopt);
}

TEST_F(Drafts, WhatT3ListsDecidesTheSentenceAndAFailureNeverFailsTheDraft) {
    enable();
    const std::string id = type("Fix the login bug");

    // T3 answers but has nothing to offer, which gives another sentence than the failure scripted
    // below.
    lists({});
    Draft made = draft_of(id);
    EXPECT_FALSE(made.available);
    EXPECT_EQ(made.detail, texts::no_projects);
    EXPECT_TRUE(made.suggested_project_ids.empty());

    t3->listed = std::unexpected(std::string("T3 is asleep."));
    // The connections are asked directly for their wording of the client's error, so the check
    // below holds the draft to passing that text on unchanged, whatever it says.
    const auto failure = run(connections->projects());
    ASSERT_FALSE(failure);
    made = draft_of(id);
    EXPECT_EQ(made.detail, failure.error());
    EXPECT_TRUE(made.projects.empty());
    EXPECT_FALSE(made.available);
    // A failed listing takes away the launch, not the editing.
    EXPECT_TRUE(made.can_edit);
    EXPECT_EQ(made.selected_project_id, std::nullopt);
}

TEST_F(Drafts, WithoutATransportTheDraftAsksForAConnection) {
    // No enable() here: the pipeline has no connections at all, and the draft must still succeed.
    const std::string id = type("Fix the login bug");
    const Draft made = draft_of(id);
    EXPECT_EQ(made.detail, texts::not_connected);
    EXPECT_TRUE(made.projects.empty());
    EXPECT_FALSE(made.available);
    EXPECT_TRUE(made.can_edit);
    EXPECT_EQ(made.request_id, id);
}

TEST_F(Drafts, ACurrentCommandDraftGivesItsModeTitleAndBriefAndAStaleOneOnlyItsProject) {
    enable();
    lists({atlas, beacon});
    // The text names Atlas while the saved intent selects Beacon, so the checks can tell a saved
    // choice from a suggestion.
    const std::string id = type("Fix the atlas login");
    commands::Intent intent{.request = request(id),
                            .projects = {listed(atlas), listed(beacon)},
                            .source_fingerprint = commands::context_fingerprint(conversation(id)),
                            .selected_project_id = listed(beacon).id,
                            .start = std::nullopt};
    // Mode, title and prompt all differ from what the thread itself would give, so each check
    // below proves that the saved value was used.
    intent.request.interaction_mode = handoff::InteractionMode::work;
    intent.request.title = "Ship the login fix";
    intent.request.prompt = "Work on it now.";
    save_intent(id, intent);

    Draft made = draft_of(id);
    EXPECT_EQ(made.interaction_mode, handoff::InteractionMode::work);
    EXPECT_EQ(made.title, "Ship the login fix");
    EXPECT_EQ(made.prompt, "Work on it now.");
    EXPECT_EQ(made.detail, texts::starts_working);
    EXPECT_EQ(made.selected_project_id, listed(beacon).id) << "the saved choice wins over the suggestion";

    // One more capture changes the thread's context, so the fingerprint saved with the intent no
    // longer matches. Mode and title fall back to those made from the thread.
    type("Also the signup page", id);
    made = draft_of(id);
    EXPECT_EQ(made.interaction_mode, handoff::InteractionMode::plan);
    EXPECT_EQ(made.title, "Fix the atlas login");
    EXPECT_EQ(made.detail, texts::starts_planning);
    EXPECT_EQ(made.selected_project_id, listed(beacon).id) << "a stale draft still keeps its project";

    // With Beacon gone the selection is left empty, although Atlas is still suggested: a lost
    // choice is not silently replaced by another project.
    lists({atlas});
    made = draft_of(id);
    EXPECT_EQ(made.selected_project_id, std::nullopt) << "a saved choice no longer listed is no choice";
    EXPECT_EQ(made.suggested_project_ids.at(legacy_id()), listed(atlas).id);
}

TEST_F(Drafts, ALaunchedThreadIsHandedOffWithoutAskingT3) {
    enable();
    const std::string id = type("Fix the login bug");
    launch(id);
    // The launch may itself have asked for the namespace, so the final check compares with this
    // reading and not with a fresh fake's.
    const auto asked = t3->asked_namespace();
    // Listing would fail from here on, so the project in the draft cannot come from a live answer.
    t3->listed = std::unexpected(std::string("T3 is asleep."));

    const Draft made = draft_of(id);
    EXPECT_EQ(made.detail, texts::handed_off);
    EXPECT_FALSE(made.available);
    EXPECT_FALSE(made.can_edit);
    EXPECT_EQ(made.projects, std::vector{listed(t3_project())});
    EXPECT_EQ(made.attempt, request(id));
    ASSERT_TRUE(made.receipt);
    EXPECT_EQ(made.receipt->project_id, request(id).project_id);
    EXPECT_EQ(t3->asked_namespace(), asked);
}

TEST_F(Drafts, AnUnconfirmedLaunchOffersARetryOnlyUnderItsOwnAuthorization) {
    enable();
    const std::string id = type("Fix the login bug");
    const std::string stopped = "The T3 connection task stopped unexpectedly.";
    // Must be scripted before the launch. An uncertain error means the request may have reached
    // T3, so the attempt stays without a receipt and can be retried but not edited.
    t3->answer(handoff::LaunchError{.uncertain = true, .message = stopped});
    launch(id);

    Draft made = draft_of(id);
    EXPECT_TRUE(made.available);
    EXPECT_FALSE(made.can_edit);
    EXPECT_EQ(made.receipt, std::nullopt);
    EXPECT_EQ(made.attempt, request(id));
    EXPECT_EQ(made.detail, stopped + std::string(texts::retry_after_error));

    // The launch was made under the fake's earlier grant. With another one in force the same
    // attempt is no longer offered for retry.
    t3->grant = "grant-2";
    made = draft_of(id);
    EXPECT_FALSE(made.available);
    EXPECT_EQ(made.detail, texts::authorization_changed);

    t3->grant = std::unexpected(std::string("The T3 credentials could not be read."));
    // Asked for directly to learn the connections' wording, which the draft puts between its two
    // fixed pieces of text.
    const auto failure = connections->namespace_for(request(id).project_id);
    ASSERT_FALSE(failure);
    made = draft_of(id);
    EXPECT_FALSE(made.available);
    EXPECT_EQ(made.detail,
              std::string(texts::unverified_before) + failure.error() + std::string(texts::unverified_after));
}

TEST_F(Drafts, ASubmittedLaunchWithoutAnErrorIsRetriedAsTheSameRequest) {
    enable();
    const std::string id = type("Fix the login bug");
    launch(id);
    // As a launch leaves its attempt while it waits for T3's answer: saved, no receipt, no error yet.
    auto attempt = *pipeline().with_store([&](store::Store& s) { return tables::handoff(s, id); });
    auto pending = *attempt;
    // With nothing scripted the launch came back with a receipt; taking it away leaves the attempt
    // in the waiting state.
    pending.receipt.reset();
    ASSERT_TRUE(*pipeline().with_store(
        [&](store::Store& s) { return tables::update_handoff(s, id, *attempt, pending); }));

    const Draft made = draft_of(id);
    EXPECT_TRUE(made.available);
    EXPECT_EQ(made.detail, texts::submitted);
}

TEST_F(Drafts, ADeletedThreadIsRefusedAndAnUnknownOneNotFound) {
    enable();
    const std::string id = type("Fix the login bug");
    // Deleting must leave a trace of the thread: the draft answers a conflict here, but an unknown
    // conversation for an id that never existed.
    ASSERT_TRUE(pipeline().with_store([&](store::Store& s) { return s.delete_conversation(id); }));

    const auto deleted = draft(id);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().kind(), Error::Kind::conflict);
    EXPECT_EQ(deleted.error().text(),
              "This thread was deleted and restored. Start a new thread to hand it off safely.");

    const auto unknown = draft("no-such-thread");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), Error::Kind::unknown_conversation);
}

TEST_F(Drafts, TheRememberedTargetIsReportedWhileItIsStillATarget) {
    const std::string id = type("Fix the login bug");
    const auto remember = [&](std::string target) {
        return run(pipeline_handoff::remember_handoff_target(pipeline(), std::move(target)));
    };
    const auto recent = [&] { return *run(pipeline_handoff::recent_handoff_target(pipeline())); };

    // Without a registry no connection id can be a target, while copy-markdown needs no connection
    // and is accepted.
    const auto no_registry = remember("some-connection");
    ASSERT_FALSE(no_registry);
    EXPECT_EQ(no_registry.error().kind(), Error::Kind::invalid);
    EXPECT_EQ(no_registry.error().text(), pipeline_handoff::target_unavailable);
    ASSERT_TRUE(remember("copy-markdown"));
    EXPECT_EQ(recent(), "copy-markdown");

    enable();
    const std::string legacy = legacy_id();
    // The spaces and capitals show that a target is matched exactly, with no trimming or folding
    // of case.
    for (const std::string& refused :
         std::vector<std::string>{" copy-markdown", "Copy-Markdown", "local-t3", legacy + " "}) {
        const auto answer = remember(refused);
        ASSERT_FALSE(answer) << refused;
        EXPECT_EQ(answer.error().text(), pipeline_handoff::target_unavailable) << refused;
    }
    EXPECT_EQ(recent(), "copy-markdown") << "a refused target changes nothing";

    ASSERT_TRUE(remember(legacy));
    EXPECT_EQ(recent(), legacy);
    EXPECT_EQ(draft_of(id).recent_target_id, legacy);

    ASSERT_TRUE(run(connections->remove(legacy)));
    EXPECT_EQ(recent(), std::nullopt);
    // Read from the table itself: removing the connection leaves the row alone, and
    // recent_handoff_target leaves the id out when it answers.
    EXPECT_EQ(*pipeline().with_store([](store::Store& s) { return tables::recent_handoff_target(s); }),
              legacy)
        << "the stored row keeps the removed id";
}

} // namespace
} // namespace launch_test
