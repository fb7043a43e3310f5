// A thread's handoff commands answered by the pipeline on a host where no T3 Code is configured, and the
// targets a start-work request is offered when no named connections are installed.
#include "../pipeline_fixture.hpp"
#include "server/captures/handoff_intent/conversation.hpp"
#include "server/captures/handoff_intent/start/start.hpp"
#include "server/captures/turns/hand_off.hpp"

#include <gtest/gtest.h>

namespace pipeline_test {
namespace {

namespace handoff_intent = varnel_server::captures::handoff_intent;
using varnel_server::handoff::Identity;
using varnel_server::handoff::Project;

// Runs typed messages through the whole pipeline with the real handoff handler plugged in, so the
// tests see what ends up in the store and not just what the handler returns.
class UnconfiguredHandoff : public PipelineTest {
protected:
    void SetUp() override { pipeline().hand_off().set_handoff_answer(handoff_intent::handle_handoff_intent); }

    // Types the words into the thread, waits until the reply is done and returns its text. A
    // refusal is delivered as an ordinary finished reply, so it passes through here too. The
    // compact reply has to equal the full one, as these answers are not shortened.
    std::string answer(const std::string& words, const std::optional<std::string>& thread) {
        const auto id = type(words, thread);
        EXPECT_TRUE(reaches(id, wire::ReplyStatus::done)) << words;
        const auto capture = stored(id);
        EXPECT_EQ(capture->destination, "handoff");
        EXPECT_EQ(capture->reply_compact, capture->reply);
        return capture->reply.value_or("");
    }
};

TEST_F(UnconfiguredHandoff, CommandsSayWhatToConnectFirst) {
    const auto first = type("Fix the login redirect");
    const auto thread = stored(first)->conversation_id;
    EXPECT_EQ(answer("hand off to T3 Code", thread),
              "Handoff was not completed: Open Hand off on the desktop and connect T3 Code first.");
    EXPECT_EQ(answer("Fix it. Launch this task in T3 and start work now.", thread),
              "Handoff was not completed: Connect a named T3 target in Varnel first.");
    // Nothing was prepared in this thread, since both earlier commands were refused, so the
    // confirmation has no draft to act on and explains the first step instead.
    EXPECT_EQ(
        answer("confirm T3 handoff", thread),
        "Say \u201chand off to T3 Code\u201d first to prepare this thread's brief and choose a project. "
        "Nothing was launched.");
    EXPECT_EQ(stored(first)->reply_status, wire::ReplyStatus::none) << "an ordinary message stays here";
}

TEST_F(UnconfiguredHandoff, AnAnswerTheStoreRefusesFailsTheReplyRatherThanLeaveItPending) {
    const auto first = type("Fix the login redirect");
    const auto thread = stored(first)->conversation_id;
    // The answer is written with the reply's text; marking the reply failed writes its status alone.
    pipeline().with_store([](store::Store& s) {
        // SQLite fires this trigger only for updates that name the reply column, and the condition
        // lets a null reply through. Writing the answer therefore fails, while an update of the
        // status alone still succeeds.
        ASSERT_TRUE(
            s.database().execute("CREATE TRIGGER full_disk BEFORE UPDATE OF reply ON captures "
                                 "WHEN NEW.reply IS NOT NULL BEGIN SELECT RAISE(FAIL, 'disk full'); END"));
    });
    const auto command = type("hand off to T3 Code", thread);
    EXPECT_TRUE(reaches(command, wire::ReplyStatus::failed)) << "a pending reply keeps the thread busy";
    EXPECT_EQ(stored(command)->reply, std::nullopt);
}

// Targets are gathered from the projects' connection ids, one per id and ordered by id, so five
// projects give four targets. "p3" and "p4" share "home", where the first name, "Home", wins over
// "Later". "p2" has no connection and falls under "legacy", and "p5" has an id but no name; both
// are shown as "T3 Code".
TEST_F(UnconfiguredHandoff, WithoutNamedConnectionsEachConnectionOfTheProjectsIsATarget) {
    const std::vector<Project> projects{
        {.id = "p1",
         .name = "web",
         .workspace_root = "/w",
         .connection_id = "studio",
         .connection_name = "Studio"},
        {.id = "p2", .name = "old", .workspace_root = "/o"},
        {.id = "p3",
         .name = "api",
         .workspace_root = "/a",
         .connection_id = "home",
         .connection_name = "Home"},
        {.id = "p4",
         .name = "db",
         .workspace_root = "/d",
         .connection_id = "home",
         .connection_name = "Later"},
        {.id = "p5", .name = "ui", .workspace_root = "/u", .connection_id = "bare"},
    };
    // The pipeline has no named connections installed, so the project list is the only source.
    // That is why the expected targets carry no endpoint and are not marked as local.
    const auto targets = handoff_intent::start::start_targets(pipeline(), projects);
    ASSERT_TRUE(targets);
    const std::vector<Identity> expected{
        {.id = "bare", .name = "T3 Code", .endpoint = std::nullopt, .local_mac = false},
        {.id = "home", .name = "Home", .endpoint = std::nullopt, .local_mac = false},
        {.id = "legacy", .name = "T3 Code", .endpoint = std::nullopt, .local_mac = false},
        {.id = "studio", .name = "Studio", .endpoint = std::nullopt, .local_mac = false},
    };
    EXPECT_EQ(*targets, expected);
}

} // namespace
} // namespace pipeline_test
