// Device requests and streams arriving on a relay connection: which are refused with which code, which are
// handed to their workers, and what comes back through the connection's queue when they run against the
// scripted local server; the relay's cancels, and the connection's end stopping its streams.

#include "relay/tests/conn_fixture.hpp"

namespace {

using namespace varnel_relay_test;
using Err = Header::Err;
using End = Header::End;

// Adds two devices to the fixture's watch: one whose relay id differs from its own id, and one
// that is stored but can't be used.
class ConnRequests : public ConnFixture {
protected:
    ConnRequests() {
        // A home-paired watch registered with the relay under another id.
        auto home = device_with("lan_00000000000000aa", 40, true);
        // Requests from the relay must name relay-home-1. The device's own lan_ id is refused as
        // unknown_device, though it is in the store.
        home.relay = store::RelayDevice{.id = "relay-home-1", .account = "acct-1", .token = std::nullopt};
        add(std::move(home));
        // A watch whose keys don't decode.
        auto broken = device_with("dev-broken", 50);
        // The entry exists, yet its requests get the same unknown_device as an id that isn't
        // stored.
        broken.k_w2m = "not base64";
        add(std::move(broken));
    }
    // Returns the envelope alone. A test that must open the answer seals its own request, because
    // opening needs the request's id.
    proto::Bytes sealed_get(std::string path = "/health") {
        return device_.seal_request({.method = "GET", .path = std::move(path)}).envelope;
    }
};

TEST_F(ConnRequests, RequestsAreRefusedOrHandedToTheForwardingWorker) {
    struct Case {
        std::string name;
        std::string device;
        std::size_t body_size; // 0: a sealed request of the watch
        std::size_t permits_taken;
        bool updating;
        std::optional<std::string> refusal; // none: forwarded
    };
    // Both limits are inclusive: 1'048'576 bytes pass and one more is too_large; with seven
    // permits held a request takes the eighth, with eight held it is busy. The large bodies are
    // plain 'x', no real envelopes, and are forwarded all the same, so the connection doesn't open
    // a request before handing it over.
    const std::vector<Case> cases = {
        {"a watch paired through the relay", std::string(device_id), 0, 0, false, std::nullopt},
        {"a home-paired watch by its relay id", "relay-home-1", 0, 0, false, std::nullopt},
        {"no such device", "dev-nobody", 0, 0, false, "unknown_device"},
        {"a home-paired watch by its own id", "lan_00000000000000aa", 0, 0, false, "unknown_device"},
        {"a device whose keys don't decode", "dev-broken", 0, 0, false, "unknown_device"},
        {"a body of exactly the limit", std::string(device_id), 1'048'576, 0, false, std::nullopt},
        {"a body one byte over the limit", std::string(device_id), 1'048'577, 0, false, "too_large"},
        {"eight forwards still running", std::string(device_id), 0, 8, false, "busy"},
        {"seven forwards still running", std::string(device_id), 0, 7, false, std::nullopt},
        {"an update being installed", std::string(device_id), 0, 0, true, "busy"},
    };
    std::uint64_t rid = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A job holds its permit for as long as it exists, so clearing the list returns the permit
        // of the case before; the counts below rely on it.
        forwards_.clear();
        // Declared inside the loop, so the permits taken for one case are released at its end.
        std::vector<relay::Gauge::Hold> taken;
        for (std::size_t i = 0; i < c.permits_taken; ++i) {
            taken.push_back(shared_->forward_permits.hold());
        }
        // Set only while the frame is fed, so the flag affects this one request.
        shared_->updating.store(c.updating);
        const proto::Bytes body = c.body_size == 0 ? sealed_get() : proto::Bytes(c.body_size, 'x');
        feed(Header::Req{.rid = ++rid, .device_id = c.device}, body);
        shared_->updating.store(false);
        const auto frames = take_headers();
        if (c.refusal) {
            EXPECT_TRUE(forwards_.empty());
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0], Header::Kind(Err{.rid = rid, .error = *c.refusal}));
            // If refusals kept a permit, a few of them would use up all eight and every later
            // request would be busy.
            EXPECT_EQ(shared_->forward_permits.count(), c.permits_taken) << "no permit is kept";
            continue;
        }
        EXPECT_TRUE(frames.empty()) << "the worker answers";
        ASSERT_EQ(forwards_.size(), 1u);
        const auto& job = forwards_[0];
        EXPECT_EQ(job.rid, rid);
        EXPECT_EQ(job.envelope, body);
        EXPECT_EQ(job.server_url, server_.url());
        EXPECT_EQ(job.relay_url, "https://relay.example");
        EXPECT_EQ(shared_->forward_permits.count(), c.permits_taken + 1) << "the worker holds a permit";
        // The worker gets the device's own id even when the relay asked for relay-home-1.
        EXPECT_TRUE(job.device_id == std::string(device_id) || job.device_id == "lan_00000000000000aa")
            << "the device's own id: " << job.device_id;
    }
}

// Works like the requests above with two differences: a refusal is an End, not an Err, and the
// connection opens the envelope itself, so an unreadable one or a wrong path never reaches a
// worker.
TEST_F(ConnRequests, StreamsAreRefusedWithAnEndOrHandedToTheStreamWorker) {
    struct Case {
        std::string name;
        std::string device;
        // A function, so that each envelope is sealed only when its case runs.
        std::function<proto::Bytes()> body;
        std::size_t waiting; // stream starts already under way
        std::optional<std::string> refusal;
    };
    const auto events = [this] { return sealed_get("/events"); };
    // The limit is four starts under way: with three waiting the new one becomes the fourth, with
    // four waiting it is busy.
    const std::vector<Case> cases = {
        {"a stream of the watch", std::string(device_id), events, 0, std::nullopt},
        {"three starts under way", std::string(device_id), events, 3, std::nullopt},
        {"four starts under way", std::string(device_id), events, 4, "busy"},
        {"no such device", "dev-nobody", events, 0, "unknown_device"},
        {"an envelope that doesn't open", std::string(device_id),
         [] {
             return proto::Bytes{1, 2, 3};
         },
         0, "cannot_open"},
        {"a path other than the event stream", std::string(device_id),
         [this] { return sealed_get("/captures"); }, 0, "bad_path"},
    };
    std::uint64_t rid = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        streams_.clear();
        std::vector<relay::Gauge::Hold> under_way;
        for (std::size_t i = 0; i < c.waiting; ++i) {
            under_way.push_back(shared_->streams_waiting.hold());
        }
        feed(Header::Stream{.rid = ++rid, .device_id = c.device}, c.body());
        const auto frames = take_headers();
        if (c.refusal) {
            EXPECT_TRUE(streams_.empty());
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0], Header::Kind(End{.rid = rid, .error = *c.refusal}));
            EXPECT_EQ(shared_->streams_waiting.count(), c.waiting) << "the count stays";
            // A refused stream must leave no entry either, or a later cancel would find a stream
            // that nobody runs.
            EXPECT_EQ(conn_->streams()->find(rid), nullptr);
            continue;
        }
        EXPECT_TRUE(frames.empty());
        ASSERT_EQ(streams_.size(), 1u);
        EXPECT_EQ(streams_[0].rid, rid);
        EXPECT_EQ(streams_[0].request.path, "/events");
        EXPECT_EQ(shared_->streams_waiting.count(), c.waiting + 1);
        // The connection's entry and the worker's job share one object, which is how a cancel fed
        // to the connection reaches the worker.
        EXPECT_EQ(conn_->streams()->find(rid), streams_[0].stream);
    }
    streams_.clear();
    EXPECT_EQ(shared_->streams_waiting.count(), 0u) << "admitted (here: dropped) streams count no more";
    feed(Header::Stream{.rid = 300, .device_id = std::string(device_id)}, sealed_get("/events"));
    EXPECT_EQ(streams_.size(), 1u) << "accepted again once through the admission";
}

TEST_F(ConnRequests, CancelsAndTheConnectionsEndStopStreamsOnly) {
    feed(Header::Cancel{.rid = 9}); // unknown: nothing
    EXPECT_TRUE(take().empty());

    feed(Header::Stream{.rid = 1, .device_id = std::string(device_id)}, sealed_get("/events"));
    feed(Header::Stream{.rid = 2, .device_id = std::string(device_id)}, sealed_get("/events"));
    ASSERT_EQ(streams_.size(), 2u);
    // Both are kept here so that they can still be examined after the connection is gone.
    const auto first = streams_[0].stream;
    const auto second = streams_[1].stream;

    feed(Header::Cancel{.rid = 1});
    EXPECT_TRUE(first->cancelled());
    EXPECT_FALSE(second->cancelled());
    EXPECT_EQ(conn_->streams()->find(1), first) << "the entry stays for its worker to remove";
    // A cancel can arrive before the worker has anything to stop. The stream remembers it and
    // stops the signal on attaching; otherwise that worker would run on.
    const auto stop = std::make_shared<relay::StopSignal>();
    first->attach(stop);
    EXPECT_TRUE(stop->stopped()) << "a signal attached after the cancel stops at once";

    // The opposite order: the signal is attached first and must be stopped by the connection's
    // end.
    const auto running = std::make_shared<relay::StopSignal>();
    second->attach(running);
    // Destroying the connection has to cancel the streams it still lists, as no relay is left to
    // receive them.
    conn_.reset();
    EXPECT_TRUE(second->cancelled());
    EXPECT_TRUE(running->stopped());
    EXPECT_TRUE(take().empty()) << "nothing is answered";
}

// Here the jobs really run, so the answers come from the scripted server through the connection's
// queue and are opened as the watch would open them.
TEST_F(ConnRequests, RequestsAndStreamsRunAgainstTheLocalServer) {
    connect_running();
    server_.route("GET", "/captures", varnel_test::Reply::json(200, R"({"ok":true})"));
    auto sized = varnel_test::Reply::event_stream().then("data: 1\n\n");
    // The event "data: 1\n\n" is 9 bytes. With its length given, the body is complete after that
    // one event, so the stream ends by itself and io_.run() below can return.
    sized.headers.emplace_back("content-length", "9");
    server_.route("GET", "/events", sized);

    const auto request = device_.seal_request({.method = "GET", .path = "/captures"});
    feed(Header::Req{.rid = 41, .device_id = std::string(device_id)}, request.envelope);
    // The worker answers later, not within feed(), so the test has to wait for the frame.
    ASSERT_TRUE(wait_for_frames(1));
    auto answered = take();
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].header.kind, Header::Kind(Header::Res{.rid = 41}));
    const auto opened = device_.open_response(request.id, answered[0].body);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 200);
    EXPECT_EQ(opened->body, R"({"ok":true})");

    const auto stream = device_.seal_request({.method = "GET", .path = "/events"});
    feed(Header::Stream{.rid = 42, .device_id = std::string(device_id)}, stream.envelope);
    // A context whose run() has finished stays stopped until restart(); without this call run()
    // would return at once and no stream frames would come.
    io_.restart();
    io_.run(); // until the stream ended
    const auto frames = take();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].header.kind, Header::Kind(Header::Chunk{.rid = 42}));
    // The event is record 1, because the first chunk comes before it. The number is needed to open
    // the record.
    EXPECT_EQ(device_.open_stream_record(stream.id, 1, frames[1].body)->body, "data: 1\n\n");
    EXPECT_EQ(frames[2].header.kind, Header::Kind(End{.rid = 42, .error = std::nullopt}));
    // The worker removes its entry when the stream ends, whereas a cancel alone leaves it in
    // place.
    EXPECT_EQ(conn_->streams()->find(42), nullptr);
}

} // namespace
