// The review drawer's state driven against the real `varnel-desktop --server` and the T3 Code double: a draft
// loaded and reloaded over the user's edits, the checks that send nothing, a launch, a retry after the double
// dropped the launch, a refusal that forgets the attempt, and the Markdown copy. The server keeps T3
// credentials in the Secret Service, so this runs inside tests/support/private_keyring.sh.

#include "api/handoff_calls.hpp"
#include "libs/server/tests/server_fixture.hpp"
#include "tests/support/fake_t3.hpp"
#include "tests/support/private_keyring.hpp"
#include "tests/support/scoped_env.hpp"
#include "view/model/handoff/panel.hpp"

namespace {

namespace api = varnel_desktop::api;
using namespace varnel_desktop::view::model::handoff;
using nlohmann::json;
using varnel_test::FakeT3;

// Gives each test a server with one connection already added and paired over plain HTTP, and a
// panel that is told of it by hand. The connection manager's own loading is not used here.
class HandoffPanelLive : public server_test::ServerTest {
protected:
    void SetUp() override {
        if (!varnel_test::inside_private_keyring()) {
            GTEST_SKIP() << varnel_test::outside_private_keyring;
        }
        server_test::ServerProcess::Env env;
        varnel_test::add_keyring_env(env);
        start_server(env);
        // The order matters: the pair route needs the id that this answer returns, and the thread
        // and panel follow only once both requests have succeeded.
        const auto added = request("POST", "/handoff/t3/connections",
                                   json{{"name", "Studio"}, {"endpoint", t3_.endpoint()}}.dump());
        ASSERT_EQ(added.status, 200) << added.body;
        connection_ = json::parse(added.body).value("id", "");
        const auto paired = request("POST", "/handoff/t3/connections/" + connection_ + "/pair",
                                    json{{"code", t3_.mint_code()}}.dump());
        ASSERT_EQ(paired.status, 200) << paired.body;
        thread_ = message("Fix the login bug").value("conversationId", "");
        ASSERT_FALSE(thread_.empty());
        panel_.emplace(thread_, "http://127.0.0.1:" + std::to_string(port_));
        // No list load runs in this fixture, so the choice and a one-entry list are written
        // straight into the panel's state. Only the id and the connected flag are filled in.
        panel_->connections().selected_target = connection_;
        panel_->connections().connections = {{.id = connection_, .connected = true}};
    }

    // The connection goes with its credential: the keyring is shared by every test of the program.
    void TearDown() override {
        // The id is empty when SetUp skipped or could not add the connection, and then there is
        // nothing to delete. No test here removes it, so the delete must answer 200.
        if (!connection_.empty() && server_) {
            EXPECT_EQ(request("DELETE", "/handoff/t3/connections/" + connection_).status, 200);
        }
    }

    // Applies the server's draft and then syncs, since the tests read the title, brief and
    // selection right afterwards. The last assertion shows the panel's error when no draft came of
    // it.
    void load() {
        ASSERT_TRUE(panel_->start_load());
        panel_->finish_load(draft_answer(api::load_handoff(panel_->server_url(), panel_->path())));
        panel_->sync();
        ASSERT_TRUE(panel_->draft()) << panel_->error_text().value_or("");
    }

    // Picks the double's project on the chosen connection, as the drawer's select would.
    void choose_project() {
        for (const auto& project : panel_->draft()->projects) {
            if (project.connection_id == connection_) {
                panel_->select_project(project.id);
                return;
            }
        }
        // This is recorded as a failure but does not stop the test, which goes on with the earlier
        // selection.
        ADD_FAILURE() << "the draft lists no project of the connection";
    }

    // Stores the target first when the launch asks for it, then sends the body exactly as
    // start_submit built it. The outcome is applied to the panel and also returned, so a test can
    // check both the raw answer and what the panel made of it.
    LaunchOutcome launch(const Launch& sending) {
        if (sending.remember) {
            (void)panel_->finish_remember(
                remember_answer(api::remember_handoff_target(panel_->server_url(), *sending.remember)));
        }
        auto outcome = launch_answer(api::launch_handoff(panel_->server_url(), panel_->path(), sending.body));
        panel_->finish_launch(outcome);
        return outcome;
    }

    varnel_test::ScopedEnv token_{"VARNEL_TOKEN", server_test::token};
    FakeT3 t3_;
    std::string connection_;
    std::string thread_;
    std::optional<Panel> panel_;
};

// The first load takes title and brief from the draft. After set_title, a second load must leave
// the user's title alone and raise no error.
TEST_F(HandoffPanelLive, ADraftLoadsAndAReloadKeepsTheUsersEdits) {
    load();
    ASSERT_FALSE(panel_->title().empty());
    EXPECT_EQ(panel_->title(), panel_->draft()->title);
    EXPECT_EQ(panel_->brief(), panel_->draft()->prompt);
    panel_->set_title("My own title");
    load();
    EXPECT_EQ(panel_->title(), "My own title");
    EXPECT_FALSE(panel_->error_text());
}

// Each step repairs what the previous one broke and breaks one new thing, so every refusal comes
// from a different check. Reordering the steps would let an earlier check hide a later one.
TEST_F(HandoffPanelLive, ChecksThatFailSendNothingAndALaunchThenGoesThrough) {
    load();
    EXPECT_TRUE(panel_->selected_project()) << "the draft's default project is preselected";
    panel_->select_project(std::nullopt);
    EXPECT_FALSE(panel_->start_submit());
    EXPECT_EQ(panel_->error_text(), std::string(no_project_text));
    // An id that the draft does not list gets a different message from no selection at all.
    panel_->select_project("no-such-project");
    EXPECT_FALSE(panel_->start_submit());
    EXPECT_EQ(panel_->error_text(), std::string(project_not_ready_text));
    choose_project();
    panel_->set_title(std::string(201, 't'));
    EXPECT_FALSE(panel_->start_submit());
    EXPECT_EQ(panel_->error_text(), std::string(title_text));
    panel_->set_title("Fix it");
    panel_->set_brief(std::string(48'001, 'b'));
    EXPECT_FALSE(panel_->start_submit());
    EXPECT_EQ(panel_->error_text(), std::string(brief_text));
    // 40,000 characters pass the brief's own check, which refused 48,001 above. In JSON each quote
    // is escaped to two bytes, so the brief alone takes 80,000 bytes and the check on the whole
    // body refuses it.
    panel_->set_brief(std::string(40'000, '"'));
    EXPECT_FALSE(panel_->start_submit());
    EXPECT_EQ(panel_->error_text(), std::string(body_text));
    // None of the five refused submits reached the double.
    EXPECT_TRUE(t3_.calls_of("t3_thread_launch").empty());

    panel_->set_brief("Plan the fix.");
    // The title "Fix it" and the chosen project are still in place, so replacing the brief is
    // enough to pass.
    const auto sending = panel_->start_submit();
    ASSERT_TRUE(sending) << panel_->error_text().value_or("");
    const auto outcome = launch(*sending);
    ASSERT_TRUE(outcome) << outcome.error().message;
    ASSERT_TRUE(panel_->draft()->receipt);
    EXPECT_EQ(t3_.launches().size(), 1U);
    // The server's recent target is now the connection, which follows from the remember request
    // that launch() sends before the launch itself.
    EXPECT_EQ(json::parse(request("GET", "/handoff/targets").body).value("recentTargetId", ""), connection_);
}

TEST_F(HandoffPanelLive, ARetryAfterADroppedLaunchSendsTheIdenticalBody) {
    load();
    choose_project();
    // The fault applies once, so the first launch is dropped and the retry gets through.
    t3_.fault({{"at", "t3_thread_launch"}, {"drop", true}, {"times", 1}});
    const auto first = panel_->start_submit();
    ASSERT_TRUE(first);
    const auto dropped = launch(*first);
    ASSERT_FALSE(dropped);
    EXPECT_TRUE(dropped.error().retryable);
    EXPECT_NE(panel_->error_text()->find(retry_note), std::string::npos);

    // The edit must not reach the retry: its body equals the first one byte for byte, request id
    // and old title included.
    panel_->set_title("Edited after the failure");
    const auto retry = panel_->start_submit();
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->body, first->body);
    const auto outcome = launch(*retry);
    ASSERT_TRUE(outcome) << outcome.error().message;
    // Two submits leave one launch on the double.
    EXPECT_EQ(t3_.launches().size(), 1U);

    // The server now keeps the attempt and its receipt: a fresh panel shows them.
    Panel reopened(thread_, panel_->server_url());
    ASSERT_TRUE(reopened.start_load());
    reopened.finish_load(draft_answer(api::load_handoff(reopened.server_url(), reopened.path())));
    reopened.sync();
    ASSERT_TRUE(reopened.draft()) << reopened.error_text().value_or("");
    EXPECT_TRUE(reopened.draft()->receipt);
    // The title comes from the stored attempt, so the reopened panel shows what was launched.
    EXPECT_EQ(reopened.title(), reopened.attempt()->title);
}

TEST_F(HandoffPanelLive, ARefusedLaunchIsNotRetryableAndTheCopyHoldsTheBrief) {
    load();
    // A project the server does not offer is refused before anything reaches T3.
    const std::string body = launch_body(panel_->draft()->request_id,
                                         Attempt{.project_id = "unknown", .title = "T", .prompt = "B"});
    // The body is built and sent directly, since start_submit would refuse an unknown project
    // before the server saw it. The panel is not told of the outcome, so the copy below starts
    // from the loaded draft.
    const auto refused = launch_answer(api::launch_handoff(panel_->server_url(), panel_->path(), body));
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().retryable) << refused.error().message;

    const auto copy = panel_->copy_markdown();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->text, markdown(panel_->title(), panel_->brief()));
    // The first 20 bytes of the draft's prompt are enough to show that the copy holds the real
    // brief and not an empty one.
    EXPECT_NE(copy->text.find(panel_->draft()->prompt.substr(0, 20)), std::string::npos);
    // This has to be an ASSERT because the value is dereferenced just below.
    ASSERT_EQ(copy->remember, std::string(copy_markdown_target));
    // finish_remember returns nothing, so no further target is waiting to be stored.
    EXPECT_FALSE(panel_->finish_remember(
        remember_answer(api::remember_handoff_target(panel_->server_url(), *copy->remember))));
    EXPECT_FALSE(panel_->connections().error);
    EXPECT_EQ(json::parse(request("GET", "/handoff/targets").body).value("recentTargetId", ""),
              "copy-markdown");
}

} // namespace
