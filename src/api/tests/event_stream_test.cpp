// The desktop window's event-stream thread: each feed line becomes its `api::Event` in order, a bad record is
// skipped and a bad thread list ends the connection, the back-off between attempts, the 45 s silence cap
// (shortened here), the token looked up again once the server refuses it, and the real server killed and
// started again.

#include "api/event_stream.hpp"
#include "api/tests/proving_fake.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/event_stream.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/server_process.hpp"

#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

namespace api = varnel_desktop::api;
using namespace std::chrono_literals;
using api::Event;
using varnel_test::Reply;
using varnel_test::ScopedEnv;

// The waits the thread asks for, each slept a hundredth of.
class Sleeps {
public:
    std::function<void(api::Duration)> function() {
        return [this](api::Duration asked) {
            {
                const std::lock_guard lock(mutex_);
                asked_.push_back(asked);
            }
            std::this_thread::sleep_for(asked / 100);
        };
    }
    std::vector<api::Duration> asked() const {
        const std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<api::Duration> asked_;
};

// The thread on a thread of its own, its events taken one at a time. Dropping the receiving end ends it, at
// the first `Disconnected` it can't deliver.
class Stream {
public:
    Stream(std::string base, std::optional<std::string> token, api::StreamSettings settings) {
        auto [send, receive] = api::channel<Event>();
        receive_.emplace(std::move(receive));
        thread_ = std::thread([base = std::move(base), token = std::move(token), send = std::move(send),
                               settings = std::move(settings)] { api::run(base, token, send, settings); });
    }
    ~Stream() { close_and_join(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    std::optional<Event> next() { return receive_->next(30s); }
    // The next event that is not `Disconnected`, and the messages of those passed over.
    std::optional<Event> next_connected(std::vector<std::string>& passed) {
        for (auto event = next(); event; event = next()) {
            if (const auto* gone = std::get_if<Event::Disconnected>(&event->value)) {
                passed.push_back(gone->failure.text);
                continue;
            }
            return event;
        }
        return std::nullopt;
    }
    // The message of the next `Disconnected`, passing over the events of the feed still to come before it.
    std::optional<std::string> next_disconnected() {
        for (auto event = next(); event; event = next()) {
            if (const auto* gone = std::get_if<Event::Disconnected>(&event->value)) {
                return gone->failure.text;
            }
        }
        return std::nullopt;
    }
    void close_and_join() {
        receive_.reset();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    std::optional<api::EventReceiver> receive_;
    std::thread thread_;
};

Event connected() {
    return Event{Event::Connected{}};
}
Event disconnected(api::Failure::Kind kind, std::string text, int status = 0) {
    return Event{Event::Disconnected{{.kind = kind, .text = std::move(text), .status = status}}};
}
// What the window is told of the server's 401.
Event refused_token() {
    return disconnected(api::Failure::Kind::http_status, "http status: 401", 401);
}

// No token in the environment or in an empty data folder.
class NoTokenAround : public ::testing::Test {
protected:
    void SetUp() override { varnel::process::ignore_sigpipe(); }

    varnel_test::TempDir empty_;
    ScopedEnv no_token_{"VARNEL_TOKEN", std::nullopt};
    ScopedEnv data_{"VARNEL_DATA_DIR", empty_.path().string()};
    varnel_test::FakeHttp server_;
    Sleeps sleeps_;
};

using EventStream = NoTokenAround;

TEST_F(EventStream, EachLineOfTheFeedBecomesItsEventInOrder) {
    const std::string capture =
        R"({"id":"c1","conversationId":"t1","startedAt":"s","status":"done","partial":"","replyStatus":"done"})";
    const std::string after_blank =
        R"({"id":"c2","conversationId":"t1","startedAt":"s","status":"done","partial":"","replyStatus":"none"})";
    const std::string one = R"({"captureId":"c1","conversationId":"t1","steps":[],"reply":"a"})";
    const std::string two = R"({"captureId":"c1","conversationId":"t1","steps":[],"reply":"ab"})";
    const std::string change = R"({"id":"t1","archived":true,"deleted":false,"title":"New"})";
    server_.route("GET", "/events",
                  Reply::event_stream()
                      .then("event: model\ndata: \"en-us\"\n\n: ping\n\n")
                      .then("event:conversations\ndata: []\n\n")
                      .then("data: " + capture + "\r\n\r\n")
                      .then("event:activity  \ndata:" + one + "\ndata: " + two + "\n\n")
                      .then("data: {\"id\":5}\n\n")       // no capture: skipped
                      .then("event: activity\ndata:\n\n") // nothing: skipped
                      .then("event: conversation\ndata: " + change + "\n\n")
                      .then("event: activity\n\ndata: " + after_blank + "\n\n")
                      .then("event: conversations\ndata: [1]\n\n")
                      .then("data: " + capture + "\n\n")
                      .keep_open());
    const api::Client quick(api::shared_config(300ms)); // so that a silent feed soon sees the window gone
    Stream stream(server_.url(), std::nullopt, {.client = &quick, .sleep = sleeps_.function()});

    const auto read_capture = [](const std::string& text) { return *api::read_capture(text); };
    const auto read_activity = [](const std::string& text) { return *api::read_agent_activity(text); };
    const std::vector<Event> expected = {
        connected(),
        Event{Event::Conversations{}},
        Event{Event::Capture{read_capture(capture)}},
        Event{Event::Activity{read_activity(one)}},
        Event{Event::Activity{read_activity(two)}},
        Event{Event::ConversationChange{*api::read_conversation_change(change)}},
        Event{Event::Capture{read_capture(after_blank)}},
        disconnected(api::Failure::Kind::stopped, api::read_conversations("[1]").error().text),
        connected(),
    };
    for (const Event& want : expected) {
        const auto got = stream.next();
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, want);
    }
    EXPECT_EQ(sleeps_.asked().at(0), 1s) << "after a connection that was made, 1 s";
    EXPECT_EQ(server_.requests_to("GET", "/events").at(0).target, "/events?hours=168");
    EXPECT_FALSE(server_.requests().at(0).authorization);
}

TEST_F(EventStream, AttemptsThatKeepFailingWait1248ThenEvery10s) {
    server_.route("GET", "/events", Reply::json(401, R"({"error":"unauthorized"})"));
    Stream stream(server_.url(), std::nullopt, {.sleep = sleeps_.function()});
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(stream.next(), refused_token());
    }
    const auto asked = sleeps_.asked();
    ASSERT_GE(asked.size(), 6U);
    EXPECT_EQ(std::vector(asked.begin(), asked.begin() + 6),
              (std::vector<api::Duration>{1s, 2s, 4s, 8s, 10s, 10s}));
}

TEST_F(EventStream, ASilentFeedIsGivenUpAfterTheCapAndConnectedAgain1sLater) {
    server_.route("GET", "/events", Reply::event_stream().then(": ping\n\n").keep_open());
    const api::Client quick(api::shared_config(300ms));
    Stream stream(server_.url(), std::nullopt, {.client = &quick, .sleep = sleeps_.function()});
    EXPECT_EQ(stream.next(), connected());
    EXPECT_EQ(stream.next(), disconnected(api::Failure::Kind::unreachable, "timeout: receive body"));
    EXPECT_EQ(stream.next(), connected());
    EXPECT_EQ(sleeps_.asked().at(0), 1s);
}

// The token of the window's start, refused after the server made a new one: looked up again.
class RefusedToken : public api_test::ProvingFake {
protected:
    void SetUp() override {
        varnel::process::ignore_sigpipe();
        server_.route("GET", "/health", [this](const varnel_test::RecordedRequest& request) {
            const nlohmann::json body{
                {"ok", true}, {"proof", varnel::identity::proof(held(), api_test::challenge_of(request))}};
            return Reply::json(200, body.dump());
        });
    }
    // The token that the server proves it holds.
    std::string held() {
        const std::lock_guard lock(mutex_);
        return held_;
    }
    void hold(std::string token) {
        const std::lock_guard lock(mutex_);
        held_ = std::move(token);
    }

    const std::string newer_ = api_test::fresh_token();
    Sleeps sleeps_;

private:
    std::mutex mutex_;
    std::string held_ = token_;
};

TEST_F(RefusedToken, AfterA401TheTokenIsLookedUpAgain) {
    ScopedEnv newer("VARNEL_TOKEN", newer_);
    // The first token proves itself and is then refused, as by a server started again with a new one.
    server_.route("GET", "/events", [this](const varnel_test::RecordedRequest& request) {
        if (request.authorization != "Bearer " + newer_) {
            hold(newer_);
            return Reply::json(401, R"({"error":"unauthorized"})");
        }
        return Reply::event_stream().then(": ping\n\n").keep_open();
    });
    const api::Client quick(api::shared_config(300ms));
    Stream stream(server_.url(), token_, {.client = &quick, .sleep = sleeps_.function()});
    EXPECT_EQ(stream.next(), refused_token());
    EXPECT_EQ(stream.next(), connected());
    const auto feeds = server_.requests_to("GET", "/events");
    ASSERT_GE(feeds.size(), 2U);
    EXPECT_EQ(feeds[0].authorization, "Bearer " + token_);
    EXPECT_EQ(feeds[1].authorization, "Bearer " + newer_);
    stream.close_and_join();
}

// The real server, which writes its own token file (in the data folder where the thread looks), killed and
// started again on its port with a new token.
class LiveFeed : public NoTokenAround {
protected:
    void start(int port) {
        server_process_.emplace(varnel_test::built::desktop_bin,
                                varnel_test::with_fake_stt({{"VARNEL_PORT", std::to_string(port)},
                                                            {"VARNEL_DATA_DIR", empty_.path().string()},
                                                            {"VARNEL_DESTINATION", "echo"}}));
        const auto started = server_process_->wait_for_port();
        ASSERT_TRUE(started) << server_process_->err();
        port_ = *started;
    }
    std::string token() const {
        return std::string(varnel::text::trim(varnel_test::read_file(empty_.path() / "token")));
    }

    void say(const std::string& text) {
        const auto sent = varnel_test::http_request(
            port_, "POST", "/messages",
            {{"Authorization", "Bearer " + token()}, {"Content-Type", "application/json"}},
            nlohmann::json{{"text", text}, {"device", "watch"}}.dump());
        ASSERT_TRUE(sent && sent->status < 300);
    }

    std::optional<varnel_test::ServerProcess> server_process_;
    int port_ = 0;
};

// The feed as a client of its own reads it, as the window's events.
std::optional<Event> as_event(const varnel_test::SseEvent& sse) {
    if (sse.comment || sse.name == "model") {
        return std::nullopt;
    }
    if (sse.name.empty()) {
        return Event{Event::Capture{*api::read_capture(sse.data)}};
    }
    if (sse.name == "activity") {
        return Event{Event::Activity{*api::read_agent_activity(sse.data)}};
    }
    if (sse.name == "conversation") {
        return Event{Event::ConversationChange{*api::read_conversation_change(sse.data)}};
    }
    return Event{Event::Conversations{*api::read_conversations(sse.data)}};
}

TEST_F(LiveFeed, EveryEventArrivesInOrderAndTheStreamComesBackAfterARestartWithANewToken) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    const std::string base = "http://127.0.0.1:" + std::to_string(port_);
    const std::string first_token = token();
    Stream stream(base, first_token, {.sleep = sleeps_.function()});
    ASSERT_EQ(stream.next(), connected());
    varnel_test::EventStream reference(port_, "/events?hours=168",
                                       {{"Authorization", "Bearer " + first_token}});
    ASSERT_TRUE(reference.head());

    ASSERT_NO_FATAL_FAILURE(say("first"));
    ASSERT_NO_FATAL_FAILURE(say("second"));
    std::vector<Event> expected;
    std::size_t done = 0;
    while (done < 2) {
        const auto sse = reference.next();
        ASSERT_TRUE(sse) << "the feed ended early";
        if (auto event = as_event(*sse)) {
            const auto* capture = std::get_if<Event::Capture>(&event->value);
            done += capture != nullptr && capture->capture.reply_status == api::ReplyStatus::done ? 1 : 0;
            expected.push_back(std::move(*event));
        }
    }
    for (const Event& want : expected) {
        const auto got = stream.next();
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, want);
    }

    server_process_->kill_hard(); // the feed may still have told of the thread's title before it ends
    ASSERT_TRUE(stream.next_disconnected()) << "the connection was lost";
    const auto refused = stream.next();
    ASSERT_TRUE(refused && std::holds_alternative<Event::Disconnected>(refused->value)) << "nothing answers";
    std::filesystem::remove(empty_.path() / "token");
    ASSERT_NO_FATAL_FAILURE(start(port_));
    ASSERT_NE(token(), first_token);

    std::vector<std::string> while_down;
    const auto again = stream.next_connected(while_down);
    EXPECT_EQ(again, connected());
    ASSERT_FALSE(while_down.empty());
    EXPECT_EQ(while_down.back(), "http status: 401")
        << "the first token, proved before the restart, is refused";
    const auto snapshot = stream.next();
    ASSERT_TRUE(snapshot && std::holds_alternative<Event::Conversations>(snapshot->value));
    EXPECT_EQ(std::get<Event::Conversations>(snapshot->value).list.size(), 2U);

    const auto asked = sleeps_.asked();
    ASSERT_GE(asked.size(), 3U);
    for (std::size_t i = 0; i + 1 < asked.size(); ++i) {
        EXPECT_EQ(asked[i], std::min<api::Duration>(1s * (1 << std::min<std::size_t>(i, 4)), 10s)) << i;
    }
    server_process_->kill_hard(); // ends the connection, so the thread learns the window has gone
    stream.close_and_join();
}

} // namespace
