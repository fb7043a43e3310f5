// GET /events on the real program: what a new subscriber gets first, the announcements that follow, the
// refused queries, a subscriber that stops reading dropped while another keeps up, and the number of
// subscribers bounded.
#include "common/time.hpp"
#include "server/store/store.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/event_stream.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/server_process.hpp"
#include "tests/support/tcp_state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using nlohmann::json;
using varnel_test::EventStream;
using varnel_test::ServerProcess;
using varnel_test::TempDir;
namespace store = varnel_server::store;

namespace {

const std::filesystem::path program = varnel_test::built::desktop_bin;
const std::string token = "7c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d";
const varnel_test::Headers bearer{{"Authorization", "Bearer " + token}};

std::string thread_id(int n) {
    return fmt::format("00000000-0000-4000-8000-{:012}", n);
}

// A server over a data directory filled beforehand with `threads` threads of one finished capture each,
// thread i started threads - i hours ago; the newest thread is archived.
class Feed : public ::testing::Test {
protected:
    void start(int threads) {
        {
            auto s = store::Store::open(data_.path()).value();
            for (int i = 0; i < threads; ++i) {
                const auto when =
                    varnel::time::iso(varnel::time::Clock::now() - std::chrono::hours(threads - i));
                ASSERT_TRUE(s.create(thread_id(i), "watch", when, std::nullopt, false));
                ASSERT_TRUE(s.finish(thread_id(i), "note " + std::to_string(i)));
                std::this_thread::sleep_for(2ms); // threads are listed by when they ended, to the millisecond
            }
            if (threads > 0) {
                ASSERT_TRUE(s.set_archived(thread_id(threads - 1), true));
            }
        }
        server_.emplace(program, varnel_test::with_fake_stt({{"VARNEL_PORT", "0"},
                                                             {"VARNEL_DATA_DIR", data_.path().string()},
                                                             {"VARNEL_TOKEN", token}}));
        const auto port = server_->wait_for_port();
        ASSERT_TRUE(port) << server_->err();
        port_ = *port;
    }

    std::unique_ptr<EventStream> subscribe(const std::string& target,
                                           std::optional<int> receive_buffer = {}) {
        auto stream = std::make_unique<EventStream>(port_, target, bearer, receive_buffer);
        const auto head = stream->head();
        if (!head || head->status != 200 || head->header("content-type") != "text/event-stream") {
            throw std::runtime_error("no stream from " + target);
        }
        return stream;
    }

    varnel_test::HttpResponse call(const std::string& method, const std::string& target) {
        auto response = varnel_test::http_request(port_, method, target, bearer);
        if (!response) {
            throw std::runtime_error("no answer to " + target);
        }
        return *response;
    }

    TempDir data_;
    std::optional<ServerProcess> server_;
    int port_ = 0;
};

} // namespace

TEST_F(Feed, WithoutACutOffTheModelComesFirstThenOnlyLiveEvents) {
    start(3);
    for (const std::string target : {"/events", "/events?hours=0"}) {
        auto stream = subscribe(target);
        const auto model = stream->next();
        ASSERT_TRUE(model) << target;
        EXPECT_EQ(model->name, "model");
        EXPECT_TRUE(model->data == "\"loading\"" || model->data == "\"fake-en-us\"") << model->data;

        ASSERT_EQ(call("POST", "/conversations/" + thread_id(1) + "/archive").status, 200);
        const auto change = stream->next();
        ASSERT_TRUE(change) << target;
        EXPECT_EQ(change->name, "conversation") << target; // no snapshot came before it
        EXPECT_EQ(json::parse(change->data),
                  json::parse(R"({"id":")" + thread_id(1) +
                              R"(","archived":true,"deleted":false,"title":"note 1"})"));
        ASSERT_EQ(call("POST", "/conversations/" + thread_id(1) + "/unarchive").status, 200);
        const auto back = stream->next();
        ASSERT_TRUE(back);
        EXPECT_EQ(json::parse(back->data)["archived"], false);
    }
}

TEST_F(Feed, ACutOffBringsASnapshotOfAtMostThirtyThreadsArchivedOnesToo) {
    start(40);
    auto week = subscribe("/events?hours=168");
    ASSERT_EQ(week->next()->name, "model");
    const auto snapshot = week->next();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->name, "conversations");
    const auto threads = json::parse(snapshot->data);
    ASSERT_EQ(threads.size(), 30u);
    std::set<std::string> ids;
    for (const auto& thread : threads) {
        ids.insert(thread["id"]);
        EXPECT_EQ(thread["archived"], thread["id"] == thread_id(39));
    }
    for (int i = 10; i < 40; ++i) {
        EXPECT_TRUE(ids.contains(thread_id(i))) << i;
    }

    auto recent = subscribe("/events?hours=2.5");
    ASSERT_EQ(recent->next()->name, "model");
    const auto two = json::parse(recent->next()->data);
    ASSERT_EQ(two.size(), 2u);

    // What changes after subscribing comes after the snapshot.
    ASSERT_EQ(call("POST", "/conversations/" + thread_id(5) + "/archive").status, 200);
    const auto change = recent->next();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->name, "conversation");
}

TEST_F(Feed, RefusedQueriesGetNoStream) {
    start(1);
    for (const std::string target : {"/events?hours=-1", "/events?hours=x"}) {
        const auto response = call("GET", target);
        EXPECT_EQ(response.status, 400) << target;
        EXPECT_EQ(response.header("content-type"), "application/json");
        EXPECT_TRUE(json::parse(response.body)["error"].get<std::string>().starts_with("hours: "))
            << response.body;
    }
}

TEST_F(Feed, ASubscriberThatStopsReadingIsDroppedAtOnceWhileAnotherKeepsUp) {
    // A thread of large answered captures: each change of its read marks announces all of them.
    constexpr int captures = 40;
    {
        auto s = store::Store::open(data_.path()).value();
        const std::string words(10000, 'w');
        for (int i = 0; i < captures; ++i) {
            const auto when =
                varnel::time::iso(varnel::time::Clock::now() - std::chrono::minutes(captures - i));
            const std::optional<std::string> thread =
                i == 0 ? std::nullopt : std::optional<std::string>(thread_id(0));
            ASSERT_TRUE(s.create(thread_id(i), "watch", when, thread, false));
            ASSERT_TRUE(s.finish(thread_id(i), words));
            ASSERT_TRUE(s.set_dispatch(thread_id(i), "echo", std::nullopt,
                                       varnel_server::wire::ReplyStatus::done, words, "w"));
        }
    }
    start(0);
    auto stalled = subscribe("/events", 2048);
    auto reader = subscribe("/events");
    ASSERT_EQ(reader->next()->name, "model");

    // 800 announcements of about 20 kB, some 16 MB: four times the byte budget of a subscriber, beyond what
    // the kernel's buffers take, while fewer than the 1024 events that cut a subscriber off by their number.
    constexpr int toggles = 20;
    varnel_test::HttpClient client(port_);
    for (int t = 0; t < toggles; ++t) {
        const auto changed = client.request("POST", "/conversations/" + thread_id(0) + "/read",
                                            {bearer[0], {"Content-Type", "application/json"}},
                                            t % 2 == 0 ? R"({"read":true})" : R"({"read":false})");
        ASSERT_TRUE(changed);
        ASSERT_EQ(changed->status, 200) << changed->body;
        ASSERT_EQ(json::parse(changed->body)["changed"].size(), static_cast<std::size_t>(captures));
        // The reader keeps up with every announcement.
        for (int i = 0; i < captures; ++i) {
            const auto event = reader->next();
            ASSERT_TRUE(event) << t << " " << i;
            ASSERT_EQ(event->name, "");
            ASSERT_NE(event->data.find(t % 2 == 0 ? "\"replyRead\":true" : "\"replyRead\":false"),
                      std::string::npos);
        }
    }

    // The server has given the stalled connection up while it still reads nothing: it did not wait for the
    // 60 s a piece may take to be written.
    const int stalled_port = stalled->local_port();
    const auto deadline = std::chrono::steady_clock::now() + varnel_test::answer_patience;
    auto state = varnel_test::tcp_state(port_, stalled_port);
    while (state == "ESTABLISHED" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        state = varnel_test::tcp_state(port_, stalled_port);
    }
    EXPECT_NE(state, "ESTABLISHED");
    EXPECT_NE(server_->out().find("dropped a feed subscriber"), std::string::npos) << server_->out();

    // Read at last, it gives part of what was announced and ends.
    int stalled_events = 0;
    while (auto event = stalled->next(10s)) {
        stalled_events += event->name.empty() && !event->comment ? 1 : 0;
    }
    EXPECT_TRUE(stalled->ended());
    EXPECT_LT(stalled_events, toggles * captures);
}

TEST_F(Feed, SubscribersBeyondTheCapAreRefusedUntilOneLeaves) {
    start(2);
    constexpr std::size_t most = 1024; // the server's cap on event streams
    std::vector<std::unique_ptr<EventStream>> streams;
    for (std::size_t i = 0; i < most; ++i) {
        streams.push_back(subscribe("/events"));
    }
    EventStream refused(port_, "/events", bearer);
    const auto answer = refused.head();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 503);
    EXPECT_EQ(json::parse(answer->body)["error"],
              "too many event streams are open (at most 1024); try again later");
    // Those subscribed still get what happens.
    ASSERT_EQ(call("POST", "/conversations/" + thread_id(0) + "/archive").status, 200);
    EXPECT_EQ(streams.back()->next_named("conversation")->name, "conversation");

    // One leaves; the server learns it at the next event it writes there, and the place is free again.
    streams.erase(streams.begin());
    const auto deadline = std::chrono::steady_clock::now() + varnel_test::answer_patience;
    std::optional<int> status;
    for (bool archived = false; status != 200 && std::chrono::steady_clock::now() < deadline;
         archived = !archived) {
        ASSERT_EQ(
            call("POST", "/conversations/" + thread_id(1) + (archived ? "/unarchive" : "/archive")).status,
            200);
        EventStream again(port_, "/events", bearer);
        const auto head = again.head();
        ASSERT_TRUE(head);
        status = head->status;
        if (status != 200) {
            EXPECT_EQ(status, 503);
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_EQ(status, 200);
}
