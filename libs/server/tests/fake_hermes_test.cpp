/*
 * Sends real HTTP requests to the fake Hermes server and compares its answers with what the tests
 * expect of it. One test covers chats, streamed and plain, the other the life of a run from lookup
 * to stop and approval. Both go through send, which turns a method, path and body into one request
 * to the fake owned by the fixture. Scripted answers are set on the fake before the request that
 * is to receive them.
 */
#include "common/http_client.hpp"
#include "common/process.hpp"
#include "tests/support/fake_hermes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace http = varnel::http_client;
using nlohmann::json;
using varnel_test::FakeHermes;
using varnel_test::Reply;

namespace {

// The fake itself is checked here, so that the connector's tests can lean on what it answers.
class FakeHermesSpeaks : public ::testing::Test {
protected:
    // Writing to a connection the other side has closed raises SIGPIPE, which by default ends the
    // whole test program.
    void SetUp() override { varnel::process::ignore_sigpipe(); }

    http::Response send(std::string method, std::string path,
                        std::optional<std::string> body = std::nullopt) {
        http::Request request;
        request.method = std::move(method);
        request.url = fake_.url() + path;
        request.body = std::move(body);
        request.limits.overall = std::chrono::seconds(5);
        // A failed fetch is recorded and yields an empty Response, so the caller's own checks
        // still run; the limit of 5 s keeps a stuck request from hanging the test.
        auto answer = http::Agent().fetch(request);
        EXPECT_TRUE(answer) << path << ": " << (answer ? "" : answer.error().text());
        return answer ? *answer : http::Response{};
    }

    FakeHermes fake_;
};

} // namespace

TEST_F(FakeHermesSpeaks, ChatsStreamedAndPlain) {
    const auto streamed = send("POST", "/api/sessions/varnel_a/chat/stream", "{}");
    EXPECT_EQ(streamed.status, 200);
    EXPECT_NE(streamed.body.find("event: assistant.completed\ndata: "), std::string::npos);
    EXPECT_NE(streamed.body.find(R"("session_id":"varnel_a")"), std::string::npos);

    fake_.stream(Reply::event_stream()
                     .then(varnel_test::sse_comment("keep-alive"))
                     .then(varnel_test::sse_event("error", R"({"message":"no"})")));
    EXPECT_EQ(send("POST", "/api/sessions/varnel_a/chat/stream", "{}").body,
              ": keep-alive\nevent: error\ndata: {\"message\":\"no\"}\n\n");
    EXPECT_NE(send("POST", "/api/sessions/varnel_a/chat/stream", "{}").body.find("run.completed"),
              std::string::npos); // a scripted stream is used once

    const auto plain = json::parse(send("POST", "/api/sessions/varnel_b/chat", "{}").body);
    EXPECT_EQ(plain["session_id"], "varnel_b");
    EXPECT_EQ(plain["message"]["content"], FakeHermes::default_reply);
}

TEST_F(FakeHermesSpeaks, RunsAreLookedUpSteeredStoppedAndAnswered) {
    EXPECT_EQ(send("GET", "/v1/runs/r1").status, 404);
    fake_.add_run("r1", 7);
    EXPECT_EQ(json::parse(send("GET", "/v1/runs/r1").body)["execution_generation"], 7);
    fake_.set_generation("r1", std::nullopt);
    EXPECT_TRUE(json::parse(send("GET", "/v1/runs/r1").body)["execution_generation"].is_null());

    EXPECT_EQ(send("POST", "/v1/runs/r1/steer", R"({"input":"more"})").status, 202);
    EXPECT_EQ(send("POST", "/v1/runs/r1/stop", "{}").status, 200);
    EXPECT_FALSE(fake_.run_active("r1"));
    EXPECT_EQ(send("POST", "/v1/runs/r1/steer", R"({"input":"more"})").status, 404);

    // The scripted refusal serves one request: the first approval gets the 409, the identical
    // second one the usual 200.
    fake_.approval(Reply::json(409, R"({"error":{"code":"stale_generation"}})"));
    EXPECT_EQ(send("POST", "/v1/runs/r1/approval", R"({"choice":"once"})").status, 409);
    EXPECT_EQ(send("POST", "/v1/runs/r1/approval", R"({"choice":"once"})").status, 200);

    // Both steers are kept, the accepted one and the one refused with 404 after the stop.
    const auto steered = fake_.requests_to("POST", "/v1/runs/r1/steer");
    ASSERT_EQ(steered.size(), 2u);
    EXPECT_EQ(steered[0].body, R"({"input":"more"})");
}
