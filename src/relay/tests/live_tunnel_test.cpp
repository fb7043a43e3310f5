// Device requests and an event stream carried through the relay double and the tunnel to the real
// `varnel-desktop --server`, sealed and opened by the device simulator.

#include "common/process.hpp"
#include "relay/tests/tunnel_fixture.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/server_process.hpp"

#include <nlohmann/json.hpp>

namespace {

using namespace varnel_relay_test;

// Takes a request and an event stream the whole way: from the simulated device to the relay
// double, through the tunnel to a real server process, and back as sealed frames. The fixture
// starts the server and writes its URL into the shared configuration before the test brings the
// tunnel up. Frames are matched to their requests by rid, and their bodies are opened with the id
// of the sealed request.
class LiveTunnel : public TunnelFixture {
protected:
    LiveTunnel() {
        varnel::process::ignore_sigpipe();
        server_process_.emplace(varnel_test::built::desktop_bin,
                                varnel_test::with_fake_stt({{"VARNEL_PORT", "0"},
                                                            {"VARNEL_DATA_DIR", data_.path().string()},
                                                            {"VARNEL_TOKEN", token_},
                                                            {"VARNEL_DESTINATION", "echo"}}));
        const auto port = server_process_->wait_for_port();
        EXPECT_TRUE(port) << server_process_->err();
        // The port is known only once the server runs, so the URL is filled in here, ahead of
        // start_and_wait_connected.
        config_.modify([&](relay::Config& c) {
            c.server_url = "http://127.0.0.1:" + std::to_string(port.value_or(0));
            return true;
        });
    }

    varnel_test::TempDir data_;
    std::optional<varnel_test::ServerProcess> server_process_;
};

TEST_F(LiveTunnel, ARequestAndAStreamAreServedThroughTheRelay) {
    start_and_wait_connected();
    const auto request = device_.seal_request({.method = "GET", .path = "/health"});
    relay_.send(
        {.header = {Header::Req{.rid = 7, .device_id = std::string(device_id)}}, .body = request.envelope});
    // An error frame ends the wait too, so a refusal is reported at once with its text and not as
    // a timeout.
    const auto answered = relay_.wait_for([](const proto::Frame& f) {
        return f.header.kind == Header::Kind(Header::Res{.rid = 7}) || is<Header::Err>(f);
    });
    ASSERT_TRUE(answered);
    ASSERT_TRUE(is<Header::Res>(*answered)) << std::get<Header::Err>(answered->header.kind).error;
    const auto health = device_.open_response(request.id, answered->body);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(nlohmann::json::parse(health->body).at("ok"), true);
    // The reply names the relay the Mac is connected to, which is how this header differs from one
    // forwarded without a relay URL.
    EXPECT_EQ(health->headers.at("x-varnel-relay-url"), relay_.url());

    const auto stream = device_.seal_request({.method = "GET", .path = "/events"});
    relay_.send(
        {.header = {Header::Stream{.rid = 8, .device_id = std::string(device_id)}}, .body = stream.envelope});
    const auto first = relay_.wait_for([](const proto::Frame& f) {
        return f.header.kind == Header::Kind(Header::Chunk{.rid = 8}) || is<Header::End>(f);
    });
    ASSERT_TRUE(first);
    ASSERT_TRUE(is<Header::Chunk>(*first));
    // Index 0 is the head of the stream, with the status and headers.
    const auto head = device_.open_stream_record(stream.id, 0, first->body);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->headers.at("content-type"), "text/event-stream");
    // Sent while the feed is still open, so the stream ends by the device's wish and not by the
    // server's.
    relay_.send({.header = {Header::Cancel{.rid = 8}}, .body = {}});

    // The link is taken down and its close awaited first, so that the list of received frames is
    // complete when it is searched; an end arriving late would otherwise be missed.
    link_.reset();
    ASSERT_TRUE(relay_.wait_for_close());
    for (const auto& frame : relay_.received()) {
        EXPECT_FALSE(is<Header::End>(frame)) << "a cancelled stream ends without an end";
    }
}

} // namespace
