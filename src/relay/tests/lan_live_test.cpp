// A watch on the home network, played by the device simulator, pairs with the four-digit code over the home
// listener and then talks through it to the real `varnel-desktop --server` with the echo destination: sealed
// requests and the sealed event feed.

#include "common/process.hpp"
#include "relay/tests/listener_fixture.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/fake_stt.hpp"
#include "tests/support/server_process.hpp"

#include <nlohmann/json.hpp>
#include <regex>

namespace {

using namespace varnel_relay_test;
using nlohmann::json;
using P = varnel_desktop::relay::Pairing;

// Runs a whole home pairing and the traffic after it over real connections, with the server as a
// process of its own. The constructor starts the server, puts its address into the configuration
// and then starts the listener, in that order because the port is known only once the server runs.
// The test pairs a simulated watch while a second thread waits for the result, then sends a
// message and reads the answer and the event feed through the listener. Replies arrive in their
// own time, so those checks repeat until they succeed or time out.
class LanLive : public ListenerFixture {
protected:
    LanLive() {
        // Without this, a write to a connection that the other side has closed could end the whole
        // test process.
        varnel::process::ignore_sigpipe();
        // Port 0 lets the system pick a free port, which wait_for_port then reports.
        server_process_.emplace(varnel_test::built::desktop_bin,
                                varnel_test::with_fake_stt({{"VARNEL_PORT", "0"},
                                                            {"VARNEL_DATA_DIR", data_.path().string()},
                                                            {"VARNEL_TOKEN", token_},
                                                            {"VARNEL_DESTINATION", "echo"}}));
        const auto port = server_process_->wait_for_port();
        EXPECT_TRUE(port) << server_process_->err();
        base_ = "http://127.0.0.1:" + std::to_string(port.value_or(0));
        config_.set({.relay_url = "", .token = "", .enabled = false, .server_url = base_});
        start();
    }

    // Declared before the server process and so destroyed after it: the directory outlasts the
    // process object that uses it.
    varnel_test::TempDir data_;
    std::optional<varnel_test::ServerProcess> server_process_;
    std::string base_;
};

TEST_F(LanLive, AWatchPairsWithTheCodeThenTalksToTheServerThroughTheListener) {
    shared_->open_home_pairing();
    const auto opened = last();
    const auto* shown = std::get_if<P::ShowCode>(&opened.pairing.value);
    ASSERT_NE(shown, nullptr);
    const std::string code = shown->code;
    ASSERT_TRUE(std::regex_match(code, std::regex("[0-9]{4}")));

    varnel_test::DeviceSim watch("Ada's Watch");
    // Puts the watch on the fixture's clock, so both sides agree on the time.
    watch.set_clock([clock = clock_] { return relay::unix_ms(clock->wall()); });
    varnel_test::HomeRoutes home(watch, port_);
    ASSERT_EQ(home.hello(code).status, 200);
    ASSERT_EQ(home.reveal(code).status, 200);
    std::optional<varnel_test::HttpResponse> result;
    // The result call waits for the user's answer, which this thread gives below, so it needs a
    // thread of its own. `result` must not be read before the join.
    std::jthread poll([&] { result = home.result(code); });
    // The user sees the same check code on the Mac and confirms.
    ASSERT_TRUE(eventually([&] { return std::holds_alternative<P::CompareCodes>(last().pairing.value); }));
    // The watch and the Mac each work out the check code on their own; equal codes are what the
    // user confirms.
    EXPECT_EQ(std::get<P::CompareCodes>(last().pairing.value).check_code, watch.check_code());
    EXPECT_TRUE(shared_->home_codes_match(true, base_));
    poll.join();
    ASSERT_EQ(result->status, 200) << result->body;
    ASSERT_TRUE(home.pair_result());
    // This is the address told to the watch. The simulator goes on using port_, so the requests
    // below don't depend on it.
    EXPECT_EQ(home.pair_result()->server_url, "http://192.168.1.20:8787");

    const auto health = home.forward({.method = "GET", .path = "/health"});
    ASSERT_TRUE(health) << health.error();
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(json::parse(health->body).at("ok"), true);

    const auto sent = home.forward({.method = "POST",
                                    .path = "/messages",
                                    .headers = {{"content-type", "application/json"},
                                                {"x-varnel-client", "Ada's Watch"},
                                                {"x-varnel-client-route", "direct"}},
                                    .body = json{{"text", "hello from home"}}.dump()});
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_LT(sent->status, 300) << sent->body;
    // Picks out this message's capture in the list below.
    const std::string thread = json::parse(sent->body).at("conversationId");

    // The echo agent's answer comes back through the listener too.
    std::string seen;
    // The echo answer comes after the POST has returned, so the list is fetched again until it is
    // there. `seen` keeps the last list for the failure message.
    EXPECT_TRUE(eventually([&] {
        const auto listed = home.forward({.method = "GET", .path = "/captures"});
        if (!listed || listed->status != 200) {
            return false;
        }
        seen = listed->body;
        for (const json& capture : json::parse(listed->body)) {
            // The reply may be missing or not yet a string. Checking that first keeps
            // get<std::string>() from throwing.
            if (capture.value("conversationId", "") == thread && capture.value("reply", json()).is_string() &&
                capture.at("reply").get<std::string>().find("echo: hello from home") != std::string::npos) {
                EXPECT_EQ(capture.at("route"), "direct");
                return true;
            }
        }
        return false;
    })) << seen;

    std::string feed;
    // The callback goes through all records received so far, so the text is rebuilt on each call.
    // Record 0 carries the status and headers, so the text starts at 1. The bodies are joined
    // because an event may be split between two records. Returning true ends the reading.
    const auto records = home.stream({.method = "GET", .path = "/events?hours=24"}, [&feed](const auto& got) {
        feed.clear();
        for (std::size_t i = 1; i < got.size(); ++i) {
            feed += got[i].body;
        }
        return feed.find("event: model") != std::string::npos;
    });
    ASSERT_TRUE(records) << records.error();
    // At least the head and one record of the feed.
    ASSERT_GE(records->size(), 2u);
    EXPECT_EQ((*records)[0].status, 200);
    // Compares the 17 characters of the media type and leaves out whatever follows, such as a
    // charset.
    EXPECT_EQ((*records)[0].headers.at("content-type").substr(0, 17), "text/event-stream");
    EXPECT_NE(feed.find("event: model"), std::string::npos) << feed;
}

} // namespace
