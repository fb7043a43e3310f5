// The server's routes, in process on a loopback port with the store's thread and the sync pool. While one
// recording's audio waits for a slow disk, `/health` answers, another recording's chunks are stored and
// acknowledged, and the waiting chunk is acknowledged only once its audio is on the disk. While the store's
// thread is held busy, `/health` and an open feed still answer, and a capture asked for meanwhile is created
// once the store is free. While a step waits for the disk on the store's thread, what needs only the maps
// goes on: a new feed registers, a chunk of no recording is refused, another recording's chunk reaches the
// disk. A feed still open when the server stops lets the pipeline go.
#include "server/captures/captures.hpp"
#include "server/captures/state.hpp"
#include "server/destinations/choice.hpp"
#include "server/http/api/app.hpp"
#include "server/http/server.hpp"
#include "server/listener.hpp"
#include "server/runtime.hpp"
#include "server/store/store.hpp"
#include "server/stt/stt.hpp"
#include "slow_disk.hpp"
#include "tests/support/event_stream.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/server_process.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>
#include <future>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using slow_disk::SlowDisk;
using varnel_test::HttpClient;
using varnel_test::HttpResponse;

// capture_id(1) is 00000001-0000-4000-8000-000000000001, which has the form of a version 4 UUID.
std::string capture_id(int n) {
    return fmt::format("{:08}-0000-4000-8000-{:012}", n, n);
}

// The server runs inside the test process, not as a program of its own, so that a test can hold up
// its disk syncs or its store's thread and look into the pipeline.
class SlowDiskServer : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = varnel_server::store::Store::open(dir.path()).value();
        std::shared_ptr<varnel_server::stt::Stt> stt =
            varnel_server::stt::Stt::create(runtime.io().get_executor(), varnel_test::fake_stt_program(), 20s)
                .value();
        // The pipeline gets the runtime's separate places to work: the io executor, the blocking
        // pool, the store's thread and the sync pool. The tests are about one of them waiting
        // without stopping the others.
        auto captures = varnel_server::captures::Captures::create(
            {runtime.io().get_executor(), &runtime.blocking(), &runtime.store(), &runtime.syncs()},
            std::move(store), stt, nullptr, nullptr, nullptr, {});
        pipeline_ = std::make_shared<const varnel_server::captures::Captures>(std::move(captures));
        varnel_server::http::api::App app{
            "unused", true, pipeline_, stt,
            varnel_server::destinations::Chosen(varnel_server::destinations::Chosen::None{})};
        app.feed_keepalive = keepalive;
        auto listener = varnel_server::bind(runtime.io(), "127.0.0.1", 0);
        ASSERT_TRUE(listener) << listener.error().text;
        // The port was left to the system, so it is read here, before the listener is moved into
        // the server.
        port_ = listener->local_endpoint().port();
        boost::asio::co_spawn(
            runtime.io(),
            varnel_server::http::serve(std::move(*listener), varnel_server::ServerLimits{},
                                       std::make_shared<const varnel_server::http::api::App>(std::move(app))),
            boost::asio::detached);
    }

    // Each request has its own client and connection, so one that is left waiting cannot hold up
    // the next. An empty result means that no answer came.
    std::optional<HttpResponse> request(const std::string& method, const std::string& target,
                                        const std::string& body = {}) {
        HttpClient client(port_);
        return client.request(method, target, {{"Content-Type", "application/octet-stream"}}, body);
    }
    // Checks nothing itself, so that a test can run it on another thread and judge the answer
    // later.
    std::optional<HttpResponse> create_request(int n) {
        const json body{{"id", capture_id(n)},
                        {"device", fmt::format("watch {}", n)},
                        {"startedAt", "2026-03-01T10:00:00.000Z"}};
        HttpClient client(port_);
        return client.request("POST", "/captures", {{"Content-Type", "application/json"}}, body.dump());
    }
    void create(int n) {
        const auto created = create_request(n);
        ASSERT_TRUE(created);
        ASSERT_EQ(created->status, 201) << created->body;
    }
    std::optional<HttpResponse> chunk(int n, int seq) {
        return request("POST", fmt::format("/captures/{}/chunks?seq={}", capture_id(n), seq),
                       std::string(16000, '\x10'));
    }
    // Gives -1 when there is no answer, a status other than 200 or no such field, so a failed read
    // is not mistaken for a count of 0.
    std::int64_t counted(int n) {
        const auto read = request("GET", "/captures/" + capture_id(n));
        return read && read->status == 200 ? json::parse(read->body).value("audioBytes", std::int64_t{-1})
                                           : -1;
    }

    // Whether the server still has a feed open.
    bool feeding() const { return pipeline_->lock()->listeners.captures.feeds() > 0; }

    // Short, so that a feed with nothing to tell soon sends a comment, by which a test sees that
    // it is alive.
    static constexpr std::chrono::milliseconds keepalive = 50ms;
    varnel_test::TempDir dir;
    // Optional, so that a test can stop the server by destroying the runtime early. It stands
    // after dir and before pipeline_, so at the end the pipeline handle goes first, then the
    // runtime, then the directory.
    std::optional<varnel_server::Runtime> running{std::in_place, 2};
    // Refers into the optional above and must not be used after running.reset().
    varnel_server::Runtime& runtime = *running;
    std::shared_ptr<const varnel_server::captures::Captures> pipeline_;
    int port_ = 0;
};

// Holds the store's thread with a call that waits until the test lets it go, or until the end of the test.
class BusyStore {
public:
    // Returns only when the call is already running on the store's thread, so whatever is posted
    // there afterwards has to queue behind it. The lambda keeps its own copy of the gate because
    // it runs on after the constructor has returned.
    explicit BusyStore(boost::asio::thread_pool& store) {
        std::promise<void> holding;
        auto held = holding.get_future();
        boost::asio::post(store, [&holding, gate = released_.get_future().share()] {
            holding.set_value();
            gate.wait();
        });
        held.wait();
    }
    // A failed ASSERT leaves the test early; without this the store's thread would wait for ever.
    ~BusyStore() { release(); }
    BusyStore(const BusyStore&) = delete;
    BusyStore& operator=(const BusyStore&) = delete;

    void release() {
        // A second set_value on the promise would throw, and the destructor calls release() again
        // after a test has done so itself.
        if (!std::exchange(let_go_, true)) {
            released_.set_value();
        }
    }

private:
    std::promise<void> released_;
    bool let_go_ = false;
};

TEST_F(SlowDiskServer, AFileWaitingForTheDiskHoldsUpNeitherHealthNorAnotherRecording) {
    create(1);
    create(2);
    // Declared outside the block because its destructor waits for the request. If an ASSERT leaves
    // early, the disk is let go first and the request can then end.
    std::future<std::optional<HttpResponse>> waiting;
    {
        // Made after both captures, so that the syncs of their creation do not count and the first
        // one is that of chunk 0 of recording 1.
        SlowDisk disk(1); // only the first sync waits
        waiting = std::async(std::launch::async, [&] { return chunk(1, 0); });
        // From here on the audio of recording 1 is known to be waiting, so the requests below
        // really run beside it.
        ASSERT_TRUE(disk.began(1));

        const auto health = request("GET", "/health");
        ASSERT_TRUE(health) << "/health waited for the disk";
        EXPECT_EQ(health->status, 200);
        const auto other = chunk(2, 0);
        ASSERT_TRUE(other) << "another recording's chunk waited for the disk";
        EXPECT_EQ(other->status, 200) << other->body;
        EXPECT_EQ(json::parse(other->body)["ack"], 0);
        EXPECT_EQ(counted(2), 16000);

        // A wait of zero only looks: timeout means that the request is still without its answer.
        EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout)
            << "acknowledged before it was on the disk";
        EXPECT_EQ(counted(1), 0) << "counted before it was on the disk";
    }
    // Leaving the block let the sync go, so the held chunk can now be answered and counted.
    const auto answered = waiting.get();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200) << answered->body;
    EXPECT_EQ(json::parse(answered->body)["ack"], 0);
    EXPECT_EQ(counted(1), 16000);
}

TEST_F(SlowDiskServer, WhileTheStoreIsBusyHealthAndTheFeedAnswerAndACaptureIsCreatedOnceItIsFree) {
    // Optional, so that the feed can be closed before the test ends; the reference below is good
    // until then.
    std::optional<varnel_test::EventStream> stream(std::in_place, port_, "/events", varnel_test::Headers{});
    auto& feed = *stream;
    const auto head = feed.head();
    ASSERT_TRUE(head);
    ASSERT_EQ(head->status, 200);
    // Once the first event is here the feed is registered, so it cannot miss the capture created
    // later.
    ASSERT_TRUE(feed.next_named("model")) << "the feed's first event did not come";

    BusyStore store(runtime.store());
    auto creating = std::async(std::launch::async, [&] { return create_request(1); });

    const auto health = request("GET", "/health");
    ASSERT_TRUE(health) << "/health waited for the store";
    EXPECT_EQ(health->status, 200);
    bool quiet = false;
    // Events that were still on their way are passed over until a keepalive comment comes. If the
    // feed ends or goes silent, quiet stays false.
    while (const auto next = feed.next()) {
        if (next->comment) {
            quiet = true;
            break;
        }
    }
    ASSERT_TRUE(quiet) << "the open feed waited for the store";
    std::promise<void> ran;
    // A small task on the io context runs only if one of its threads is free, so it would show a
    // thread stuck waiting for the store.
    boost::asio::post(runtime.io(), [&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready) << "a runtime thread waited";
    EXPECT_EQ(creating.wait_for(0s), std::future_status::timeout)
        << "the capture was created without the store's thread";

    store.release();
    const auto created = creating.get();
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 201) << created->body;
    // A capture is announced by an event without a name, unlike the "model" one at the start.
    const auto event = feed.next_named("");
    ASSERT_TRUE(event) << "the new capture was not announced";
    EXPECT_EQ(json::parse(event->data)["id"], capture_id(1));
    EXPECT_EQ(counted(1), 0);

    // A feed still open when the server stops would be left waiting.
    stream.reset();
    // The server notices the closed connection a little later, so this waits up to 20 s; the line
    // after it does the judging.
    varnel_test::eventually([&] { return !feeding(); }, 20s);
    EXPECT_FALSE(feeding());
}

TEST_F(SlowDiskServer, WhileAStepWaitsForTheDiskWhatNeedsOnlyTheMapsGoesOn) {
    // Created before the disk is slowed, so that the first sync counted below is the new capture's
    // and not this one's.
    create(2);
    std::optional<varnel_test::EventStream> stream;
    std::future<std::optional<HttpResponse>> creating;
    std::future<std::optional<HttpResponse>> chunking;
    {
        SlowDisk disk(1); // the new capture's empty file, synced on the store's thread by the creating step
        creating = std::async(std::launch::async, [&] { return create_request(1); });
        ASSERT_TRUE(disk.began(1)) << "the capture's creation did not reach the disk";

        // The feed is opened while the creating step holds the store's thread, so it can only
        // start if registering needs no turn there.
        stream.emplace(port_, "/events", varnel_test::Headers{});
        const auto head = stream->head();
        ASSERT_TRUE(head) << "a new feed waited for the step";
        ASSERT_EQ(head->status, 200);
        ASSERT_TRUE(stream->next_named("model")) << "the new feed's first event did not come";

        // No recording 9 was ever created, which the server can tell from its maps without asking
        // the store.
        const auto refused = chunk(9, 0);
        ASSERT_TRUE(refused) << "a chunk of no recording waited for the step";
        EXPECT_EQ(refused->status, 404) << refused->body;

        chunking = std::async(std::launch::async, [&] { return chunk(2, 0); });
        // Only the start of the second sync is checked here, not the chunk's answer, which is
        // collected after the step has been let go.
        ASSERT_TRUE(disk.began(2)) << "another recording's audio waited for the step";
        EXPECT_EQ(creating.wait_for(0s), std::future_status::timeout)
            << "created before its file was on the disk";
    }
    const auto created = creating.get();
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 201) << created->body;
    // The feed was registered while the capture was being created, and the announcement comes
    // after the file's sync, so it must still hear of it.
    const auto event = stream->next_named("");
    ASSERT_TRUE(event) << "the feed registered meanwhile did not hear of the new capture";
    EXPECT_EQ(json::parse(event->data)["id"], capture_id(1));
    const auto answered = chunking.get();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200) << answered->body;
    EXPECT_EQ(json::parse(answered->body)["ack"], 0);
    EXPECT_EQ(counted(2), 16000);
}

TEST_F(SlowDiskServer, AFeedStillOpenWhenTheServerStopsLetsThePipelineGo) {
    // Kept open to the end of the test on purpose, so the server is stopped with a client still
    // connected.
    varnel_test::EventStream feed(port_, "/events", varnel_test::Headers{});
    const auto head = feed.head();
    ASSERT_TRUE(head);
    ASSERT_EQ(head->status, 200);
    ASSERT_TRUE(feed.next_named("model")) << "the feed's first event did not come";
    ASSERT_TRUE(feeding());

    // This handle does not keep the pipeline alive; it can only tell whether something else still
    // does.
    const auto pipeline = pipeline_->downgrade();
    // The fixture gives up its own share first, so that after the runtime has gone only something
    // left over from the server could hold the pipeline.
    pipeline_.reset();
    running.reset();
    // upgrade() gives nothing once the last owner has gone, so a result here would mean that the
    // feed still owns a share.
    EXPECT_FALSE(pipeline.upgrade()) << "the open feed kept the pipeline after the server stopped";
}

} // namespace
