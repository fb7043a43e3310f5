// Device requests and an event stream forwarded to the real `varnel-desktop --server`, sealed and opened by
// the device simulator.

#include "common/process.hpp"
#include "relay/forward/stream_local.hpp"
#include "relay/tests/forward_fixture.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/server_process.hpp"

#include <latch>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

using namespace varnel_relay_test;
using nlohmann::json;

// Runs the real server as a child process and sends it device requests through the forwarding
// code, with the device simulator sealing each request and opening what comes back. The fixture
// starts the server on a free port with the token and a data directory of its own, and keeps its
// base URL for the tests. Plain requests go through live, which returns the opened answer or the
// reason there is none. The event feed is driven directly, because it needs a sink for its records
// and a stop from another thread.
class LiveForward : public ForwardFixture {
protected:
    LiveForward() {
        // Done before the child starts, so that a write to a peer that has gone returns an error
        // and does not end the test process.
        varnel::process::ignore_sigpipe();
        // Port 0 lets the system choose a free port, which the server then reports and
        // wait_for_port picks up.
        server_process_.emplace(varnel_test::built::desktop_bin,
                                varnel_test::with_fake_stt({{"VARNEL_PORT", "0"},
                                                            {"VARNEL_DATA_DIR", data_.path().string()},
                                                            {"VARNEL_TOKEN", token_},
                                                            {"VARNEL_DESTINATION", "echo"}}));
        const auto port = server_process_->wait_for_port();
        // Not a fatal assertion, because those return from the function and cannot be used in a
        // constructor; on failure the port becomes 0 and the requests of the test fail in turn.
        EXPECT_TRUE(port) << server_process_->err();
        port_ = port.value_or(0);
        base_ = "http://127.0.0.1:" + std::to_string(port_);
    }

    std::expected<varnel_test::DeviceSim::Answer, std::string>
    live(const varnel_test::DeviceSim::Request& request) {
        const auto sealed = device_.seal_request(request);
        // The trailing slash is there on purpose: the paths begin with a slash too, and joining
        // the two must still reach the right route. The empty relay URL comes back as an empty
        // reply header.
        const forward::Target to_server{
            .server_url = base_ + "/", .relay_url = "", .route = forward::Route::relay};
        auto answer = forward::handle_with(*shared_, to_server, device_id, keys_, sealed.envelope);
        if (!answer) {
            return std::unexpected(answer.error().text);
        }
        auto opened = device_.open_response(sealed.id, *answer);
        // An answer that arrives but cannot be opened with the device's keys is reported as an
        // error of its own, apart from a failed forward.
        return opened ? std::expected<varnel_test::DeviceSim::Answer, std::string>(std::move(*opened))
                      : std::unexpected(std::string("does not open"));
    }

    // Declared before the process, so it is destroyed after it and the directory outlasts the
    // server that writes to it.
    varnel_test::TempDir data_;
    std::optional<varnel_test::ServerProcess> server_process_;
    int port_ = 0;
    std::string base_;
};

TEST_F(LiveForward, HealthAndAMessageReachTheServerWithTheDevicesRoute) {
    const auto health = live({.method = "GET", .path = "/health"});
    ASSERT_TRUE(health) << health.error();
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(json::parse(health->body).at("ok"), true);
    const std::map<std::string, std::string> headers{{"content-type", "application/json"},
                                                     {"x-varnel-host-name", "Studio"},
                                                     {"x-varnel-lan-url", "http://192.168.1.20:8788"},
                                                     {"x-varnel-relay-url", ""}};
    // The whole map is compared, so a server header let through by mistake fails here as well as a
    // missing one.
    EXPECT_EQ(health->headers, headers);

    // The device claims a route in both headers. The checks below show that x-varnel-route is
    // replaced by the Mac's own value, while x-varnel-client-route reaches the server.
    const auto sent = live({.method = "POST",
                            .path = "/messages",
                            .headers = {{"content-type", "application/json"},
                                        {"x-varnel-client", "Ada's Watch"},
                                        {"x-varnel-client-route", "direct"},
                                        {"x-varnel-route", "direct"}},
                            .body = json{{"text", "hello from the wrist"}}.dump()});
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_LT(sent->status, 300) << sent->body;
    const std::string thread = json::parse(sent->body).at("conversationId");

    const auto listed = live({.method = "GET", .path = "/captures"});
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->status, 200);
    const json captures = json::parse(listed->body);
    // The message is found by the conversation its own answer named, so other captures in the list
    // do not matter.
    const auto mine = std::ranges::find_if(
        captures, [&](const json& c) { return c.value("conversationId", "") == thread; });
    ASSERT_NE(mine, captures.end()) << listed->body;
    EXPECT_EQ(mine->at("route"), "relay") << "the Mac's route, not the device's";
    EXPECT_EQ(mine->at("clientRoute"), "direct");

    // An error status of the server is still an answer: it arrives sealed with its 404, and live
    // returns a value, not an error.
    const auto missing = live({.method = "GET", .path = "/captures/00000000-0000-4000-8000-00000000dead"});
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(missing->status, 404);
}

TEST_F(LiveForward, TheEventFeedReachesTheDeviceAsSealedRecordsUntilItIsStopped) {
    const auto sealed = device_.seal_request({.method = "GET", .path = "/events?hours=24"});
    const auto request = forward::open_stream(*shared_, device_id, keys_, sealed.envelope);
    ASSERT_TRUE(request) << request.error();
    const forward::StreamCall call{.server_url = base_,
                                   .route = forward::Route::relay,
                                   .device_id = std::string(device_id),
                                   .k_m2w = keys_.kM2W,
                                   .reply_headers = {{"x-varnel-relay-url", ""}},
                                   .request = *request};
    relay::StopSignal stop;
    std::vector<varnel_test::DeviceSim::Answer> records;
    std::string body;
    // Counts the one moment the stopper waits for; it must go down exactly once, since a latch may
    // not be lowered below zero.
    std::latch model_seen(1);
    const forward::Sink sink = [&](std::span<const std::uint8_t> record) {
        // The number of records so far is the index of this one, so a record lost, repeated or out
        // of order would not open.
        auto opened = device_.open_stream_record(sealed.id, records.size(), record);
        EXPECT_TRUE(opened) << "record " << records.size();
        records.push_back(opened.value_or(varnel_test::DeviceSim::Answer{}));
        // The search runs over all text so far, because the event's name may be split between two
        // records. Comparing before and after the append makes the count go down only at the first
        // sighting.
        const bool had = body.find("event: model") != std::string::npos;
        body += records.back().body;
        if (!had && body.find("event: model") != std::string::npos) {
            model_seen.count_down();
        }
        return true;
    };
    // The feed has no end of its own to wait for, so this thread stops it once the event is seen.
    // It joins when it goes out of scope, before the latch and the signal it uses are destroyed.
    std::jthread stopper([&] {
        model_seen.wait();
        stop.stop();
    });
    const auto ended = forward::stream_local(call, stop, sink);
    // If the stream ended early, the join would otherwise wait for ever. The same test as in the
    // sink keeps the latch from being lowered twice.
    if (body.find("event: model") == std::string::npos) {
        model_seen.count_down(); // the stopper is not left waiting
    }
    EXPECT_TRUE(ended) << ended.error();
    EXPECT_NE(body.find("event: model"), std::string::npos);
    // Fatal, because the first record is read by index below.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].status, 200);
    // Compares the 17 characters of the media type, so a parameter such as a charset may follow.
    EXPECT_EQ(records[0].headers.at("content-type").substr(0, 17), "text/event-stream");
    EXPECT_TRUE(records[0].body.empty());
    // Status and headers travel in record 0 alone; the later ones carry body bytes, each within
    // the record limit.
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_TRUE(records[i].headers.empty());
        EXPECT_LE(records[i].body.size(), forward::record_limit);
    }
}

} // namespace
