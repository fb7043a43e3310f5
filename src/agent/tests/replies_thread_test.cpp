// The replies thread as the agent runs it, against a scripted server that proves it holds the token: it reads
// captures from unnamed events and activities from `activity` events, skips the rest, looks up the thread's
// title and the agent of a capture it has not seen, and puts one `NotifyReply` per note on the command
// queue, telling nothing twice when the feed delivers it again after a reconnection.

#include "agent/replies/replies.hpp"
#include "api/tests/proving_fake.hpp"
#include "common/process.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace {

namespace relay = varnel_desktop::relay;
using varnel_desktop::records::ReplyNote;
using varnel_test::Reply;
using varnel_test::sse_comment;
using varnel_test::sse_event;

const std::string done_capture =
    R"({"id":"c1","conversationId":"t1","device":"phone","startedAt":"s","status":"done","partial":"",)"
    R"("destination":"hermes","replyStatus":"done","reply":"All done.","replyCompact":"Done."})";
const std::string asking_capture = "00000000-0000-4000-8000-0000000000c2";
const std::string asked_activity =
    R"({"captureId":")" + asking_capture +
    R"(","conversationId":"t1","steps":[],"reply":"",)"
    R"("approval":{"id":"ap-1","captureId":")" +
    asking_capture +
    R"(","conversationId":"t1",)"
    R"("conversationTitle":"Fix the build","what":"rm -rf build","isCommand":true,)"
    R"("reason":"It deletes files","recent":[],"choices":["once","deny"],"risky":true,"expiresAt":"e"}})";

class RepliesThread : public api_test::ProvingFake {
protected:
    void SetUp() override { varnel::process::ignore_sigpipe(); }

    // Runs the thread until the feed has been read twice (the third request comes only once the second body
    // has been read), then closes the queue and takes what it holds.
    std::vector<relay::Command> run_twice() {
        auto commands = std::make_shared<relay::tunnel::CommandQueue>();
        relay::Config config;
        config.server_url = server_.url() + "/";
        std::thread thread([config, commands] {
            varnel_desktop::agent::replies::run(varnel::async::Watch(config), commands);
        });
        EXPECT_TRUE(varnel_test::eventually([&] { return server_.requests_to("GET", "/events").size() >= 3; },
                                            std::chrono::seconds(60)));
        commands->close(); // the feed's body ends by itself; then the thread sees the queue closed
        thread.join();
        std::vector<relay::Command> taken;
        while (auto command = commands->try_pop()) {
            taken.push_back(std::move(*command));
        }
        return taken;
    }

    varnel_test::ScopedEnv env_token_{"VARNEL_TOKEN", token_};
};

TEST_F(RepliesThread, TheFeedsRepliesAndRequestsGoOnTheQueueOnceEach) {
    const std::string feed = sse_event("model", "\"en-us\"") + sse_comment("ping") +
                             sse_event("conversations", "[" + done_capture + "]") +
                             sse_event("conversation", R"({"id":"t1","archived":false,"deleted":false})") +
                             "data: " + done_capture + "\n\n" + sse_event("activity", asked_activity) +
                             "data: {\"not\":\"a capture\"}\n\n";
    // Each connection delivers it all, then ends; the thread connects again after its 5 s pause.
    server_.route("GET", "/events", Reply::event_stream().then(feed));
    server_.route(
        "GET", "/conversations",
        Reply::json(200, R"([{"id":"t0","title":"Other"},{"id":"t1","title":"Fix the build","x":1}])"));
    server_.route(
        "GET", "/captures/*",
        Reply::json(200, R"({"id":")" + asking_capture +
                             R"(","conversationId":"t1","startedAt":"s","status":"done","partial":"",)"
                             R"("destination":"codex","replyStatus":"pending"})"));

    const auto taken = run_twice();
    ASSERT_EQ(taken.size(), 2U);
    EXPECT_EQ(taken[0],
              (relay::Command{relay::Command::NotifyReply{ReplyNote{.thread_id = "t1",
                                                                    .title = "Hermes replied",
                                                                    .thread_title = "Fix the build",
                                                                    .text = "Hermes: Done.\n\nAll done.",
                                                                    .approval = std::nullopt}}}));
    EXPECT_EQ(taken[1], (relay::Command{relay::Command::NotifyReply{
                            ReplyNote{.thread_id = "t1",
                                      .title = "Codex needs your approval",
                                      .thread_title = "Needs your approval · Fix the build",
                                      .text = "It deletes files (take a closer look)\nrm -rf build",
                                      .approval = varnel_desktop::records::ApprovalNote{
                                          .id = "ap-1", .category = "VARNEL_APPROVAL", .quiet = false}}}}));

    const auto titles = server_.requests_to("GET", "/conversations");
    ASSERT_EQ(titles.size(), 1U);
    EXPECT_EQ(titles[0].target, "/conversations?hours=24&archived=all");
    EXPECT_EQ(titles[0].authorization, "Bearer " + token_);
    EXPECT_EQ(server_.requests_to("GET", "/captures/" + asking_capture).size(), 1U);
    const auto feeds = server_.requests_to("GET", "/events");
    EXPECT_EQ(feeds[0].target, "/events");
    EXPECT_EQ(feeds[0].authorization, "Bearer " + token_);
}

} // namespace
