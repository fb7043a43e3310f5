// The home listener's routes in front of the shared relay state and a scripted local server: a pairing over
// the pairing steps, forwards and their refusals, the cap on running forwards, streams, the update flag, and
// starting and stopping the listener.

#include "relay/tests/listener_fixture.hpp"

#include <atomic>
#include <regex>
#include <thread>

namespace {

using namespace varnel_relay_test;
using P = varnel_desktop::relay::Pairing;
using varnel_test::DeviceSim;

// The listener's refusal of a stream, or "streamed".
std::string refusal_of(const std::expected<std::vector<DeviceSim::Answer>, std::string>& streamed) {
    // An error holds the status, a space and the body, as in: 400 {"error":"bad_path"}.
    return streamed ? std::string("streamed") : streamed.error();
}

class LanRoutes : public ListenerFixture {
protected:
    // The route is added after the listener has started; the server is asked when a forward comes
    // in, so the order doesn't matter to the tests.
    LanRoutes() {
        start();
        server_.route("GET", "/captures", varnel_test::Reply::json(200, "[]"));
    }

    std::string open_pairing() {
        shared_->open_home_pairing();
        // Reads the code from the state last reported, as the user would see it. If that state
        // shows no code, the result is an empty string, which the pairing test's check for four
        // digits catches.
        const auto state = last();
        const auto* shown = std::get_if<P::ShowCode>(&state.pairing.value);
        return shown == nullptr ? std::string() : shown->code;
    }
    // A raw POST to /v1/forward; the listener's answer.
    // On a fresh connection from the loopback address `from` (one address holds at most 8 connections).
    varnel_test::HttpResponse post_forward(const std::string& body,
                                           std::optional<std::string> device = std::string(device_id),
                                           const std::string& from = {}) {
        // Without a device the header is left out altogether, which is how the case with no device
        // header is made.
        varnel_test::Headers headers;
        if (device) {
            headers.emplace_back("x-varnel-device", *device);
        }
        varnel_test::HttpClient client(port_, "127.0.0.1", from);
        // A request that fails altogether becomes a blank response, so the caller's check of the
        // status fails instead of an empty optional being read.
        return client.request("POST", "/v1/forward", headers, body).value_or(varnel_test::HttpResponse{});
    }
    // Gives back the envelope alone and drops the request's id. That is enough to check a status
    // or an error; opening a sealed answer needs the id too, as in LanLargeAnswers.
    std::string sealed(const DeviceSim::Request& request) const {
        const auto envelope = device_.seal_request(request).envelope;
        return {envelope.begin(), envelope.end()};
    }
};

TEST_F(LanRoutes, APairingOverTheStepsEndsWithADeviceThatCanForward) {
    const std::string code = open_pairing();
    ASSERT_TRUE(std::regex_match(code, std::regex("[0-9]{4}"))) << code;
    DeviceSim watch("Ada's Phone");
    // The device takes its time from the fixture's clock, the one that the stale request in the
    // next test is measured against. The capture holds its own copy of the pointer.
    watch.set_clock([clock = clock_] { return relay::unix_ms(clock->wall()); });
    varnel_test::HomeRoutes phone(watch, port_);

    const auto hello = phone.hello(code);
    ASSERT_EQ(hello.status, 200) << hello.body;
    EXPECT_EQ(hello.header("content-type"), "application/json");
    ASSERT_TRUE(phone.secret());
    // A wrong secret is refused but doesn't end the pairing: the right one is accepted straight
    // after.
    EXPECT_EQ(phone.reveal(code, "not the secret").status, 410);
    const auto reveal = phone.reveal(code);
    ASSERT_EQ(reveal.status, 200);
    EXPECT_EQ(reveal.body, "{}");
    // The user compares two codes, so the state must hold the very code the device worked out for
    // itself, next to the device's name.
    EXPECT_EQ(last().pairing, (P{P::CompareCodes{"Ada's Phone", watch.check_code().value_or("")}}));

    std::optional<varnel_test::HttpResponse> result;
    // The result step gets no answer until the user has decided, so it needs a thread of its own.
    // `result` is declared first and so outlives that thread.
    std::jthread poll([&] { result = phone.result(code); });
    // Waits until the listener holds the poll, so that the user's decision reaches a device
    // already waiting. The lock is needed because the listener changes the pairing on other
    // threads.
    ASSERT_TRUE(eventually([&] {
        const std::lock_guard lock(shared_->home_pairing.pairing_lock);
        return shared_->home_pairing.current && shared_->home_pairing.current->polls == 1;
    }));
    EXPECT_TRUE(shared_->home_codes_match(true, server_.url()));
    // The poll's thread writes `result`, so it must be finished before the test reads it.
    poll.join();
    ASSERT_EQ(result->status, 200) << result->body;
    ASSERT_TRUE(phone.pair_result());
    EXPECT_TRUE(std::regex_match(phone.pair_result()->device_id, std::regex("lan_[0-9a-f]{16}")));

    // Uses the id and keys from the pairing just made, which shows that the new device is known to
    // the forward route at once.
    const auto answer = phone.forward({.method = "GET", .path = "/captures"});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "[]");
    EXPECT_EQ(answer->headers.at("x-varnel-relay-url"), "https://relay.example");
    const auto sent = calls();
    ASSERT_EQ(sent.size(), 1u);
    // Looks for name and value together: the server must be told that this request came by the
    // direct route.
    const auto route =
        std::ranges::find(sent[0].headers, std::pair<std::string, std::string>{"x-varnel-route", "direct"});
    EXPECT_NE(route, sent[0].headers.end());
}

TEST_F(LanRoutes, ForwardsAreRefusedWithTheCodeOfWhatWentWrong) {
    // Sealed once and sent twice. The first must succeed, so that the 409 in the table comes from
    // the repeat and not from a fault in the envelope.
    const std::string replayed = sealed({.method = "GET", .path = "/captures", .id = "same-id"});
    ASSERT_EQ(post_forward(replayed).status, 200);
    struct Case {
        std::string name;
        std::string body;
        std::optional<std::string> device;
        int status;
        std::string error;
    };
    // The time in the stale case is 3,600,000 ms, one hour, behind the fixture's clock. The last
    // two envelopes open properly and are refused for what is inside them.
    const Case cases[] = {
        {"no device header", sealed({}), std::nullopt, 401, "unknown_device"},
        {"an unknown device", sealed({}), "dev-nobody", 401, "unknown_device"},
        {"an envelope that does not open", "not sealed", std::string(device_id), 400, "cannot_open"},
        {"a request seen before", replayed, std::string(device_id), 409, "replayed_request"},
        {"a request stamped long ago", sealed({.ts = relay::unix_ms(clock_->wall()) - 3'600'000}),
         std::string(device_id), 409, "stale_request"},
        {"a method not forwarded", sealed({.method = "HEAD"}), std::string(device_id), 400, "bad_method"},
        {"a path not forwarded", sealed({.path = "no-slash"}), std::string(device_id), 400, "bad_path"},
    };
    for (const Case& c : cases) {
        const auto answer = post_forward(c.body, c.device);
        EXPECT_EQ(answer.status, c.status) << c.name;
        // The whole body is compared, for example {"error":"stale_request"} for the request from
        // an hour ago.
        EXPECT_EQ(answer.body, R"({"error":")" + c.error + R"("})") << c.name;
        EXPECT_EQ(answer.header("content-type"), "application/json") << c.name;
    }

    // A change of the configuration applies from the next request: here the server is gone.
    config_.set({.relay_url = "", .token = "", .enabled = false, .server_url = "http://127.0.0.1:1"});
    // The listener was not restarted, so the new server address must have been read for this
    // request. The 502 also shows that home forwards are still tried with `enabled` set to false.
    const auto unreachable = post_forward(sealed({}));
    EXPECT_EQ(unreachable.status, 502);
    EXPECT_EQ(unreachable.body, R"({"error":"server_unreachable"})");
}

TEST_F(LanRoutes, TheNinthForwardAtOnceIsBusy) {
    // Read on the server's side while this thread sets it, hence atomic.
    std::atomic<bool> release{false};
    server_.route("GET", "/slow",
                  varnel_test::Reply::json(200, "{}").wait_until([&] { return release.load(); }));
    // Sealed here, before the threads start, so that device_ is used by one thread alone.
    std::vector<std::string> held;
    for (std::size_t i = 0; i < lan::forward_limit; ++i) {
        held.push_back(sealed({.method = "GET", .path = "/slow"}));
    }
    // Sized in advance: each thread writes its own element, and the vector never moves while they
    // run.
    std::vector<int> statuses(held.size());
    {
        std::vector<std::jthread> running;
        for (std::size_t i = 0; i < held.size(); ++i) {
            // `i` is captured by value, as the loop goes on changing it while the threads run.
            running.emplace_back([&, i] { statuses[i] = post_forward(held[i]).status; });
        }
        // With all eight requests at the server and none answered, every place is taken. Without
        // this wait the ninth could arrive early and be let through.
        ASSERT_TRUE(
            eventually([&] { return server_.requests_to("GET", "/slow").size() == lan::forward_limit; }));
        // From another address: the first eight hold as many connections as one address may.
        const auto ninth =
            post_forward(sealed({.method = "GET", .path = "/captures"}), std::string(device_id), "127.0.0.2");
        EXPECT_EQ(ninth.status, 503);
        EXPECT_EQ(ninth.body, R"({"error":"busy"})");
        // Must come before the block ends: the threads are joined there, and they wait for answers
        // that the server holds back until now.
        release = true;
    }
    EXPECT_EQ(statuses, std::vector<int>(lan::forward_limit, 200));
    // A forward counts as in flight until its answer is written, a moment after the device has it.
    EXPECT_TRUE(eventually([&] { return shared_->lan_in_flight.count() == 0; }));
    EXPECT_EQ(post_forward(sealed({.method = "GET", .path = "/captures"})).status, 200)
        << "places given back";
}

// A forward's place is free again before its answer reaches the device, so a device that sends its next
// forward at once (on a new connection) never finds the places taken by forwards already answered.
TEST_F(LanRoutes, ForwardsSentTheMomentTheLastIsAnsweredAreNeverBusy) {
    constexpr std::size_t rounds = 25;
    // Everything is sealed in advance, which keeps device_ on one thread and leaves no pause for
    // sealing between an answer and the next request.
    std::vector<std::vector<std::string>> requests(lan::forward_limit);
    for (auto& mine : requests) {
        for (std::size_t i = 0; i < rounds; ++i) {
            mine.push_back(sealed({.method = "GET", .path = "/captures"}));
        }
    }
    std::vector<std::vector<int>> statuses(requests.size());
    {
        std::vector<std::jthread> devices;
        // Eight devices with one forward each at a time fill the cap exactly. A place given back
        // too late would leave a device's next forward without one, and a 503 in its list.
        for (std::size_t d = 0; d < requests.size(); ++d) {
            devices.emplace_back([&, d] {
                // Each device from an address of its own, as on a home network.
                const std::string from = "127.0.0." + std::to_string(10 + d);
                for (const std::string& body : requests[d]) {
                    statuses[d].push_back(post_forward(body, std::string(device_id), from).status);
                }
            });
        }
    }
    for (const auto& mine : statuses) {
        // Comparing the lists checks the number of answers along with their statuses.
        EXPECT_EQ(mine, std::vector<int>(rounds, 200));
    }
    // A forward counts as in flight until its answer is written, a moment after the device has it.
    EXPECT_TRUE(eventually([&] { return shared_->lan_in_flight.count() == 0; }));
}

TEST_F(LanRoutes, AStreamCarriesTheServersFeedAsSealedRecordsToItsEnd) {
    server_.route("GET", "/events",
                  varnel_test::Reply::event_stream().then(varnel_test::sse_event("model", "{}")));
    auto phone = home();
    // The callback returns false for every record, so the device keeps reading until the feed
    // ends.
    const auto records =
        phone.stream({.method = "GET", .path = "/events?hours=24"}, [](const auto&) { return false; });
    ASSERT_TRUE(records) << records.error();
    // The first record carries the status and headers, the later ones the body, so at least two
    // are needed before they are looked at.
    ASSERT_GE(records->size(), 2u);
    EXPECT_EQ((*records)[0].status, 200);
    EXPECT_EQ((*records)[0].headers.at("content-type"), "text/event-stream");
    EXPECT_EQ((*records)[0].headers.at("x-varnel-relay-url"), "https://relay.example");
    // How the feed is cut into records isn't fixed, so the pieces are joined before comparing.
    std::string body;
    for (std::size_t i = 1; i < records->size(); ++i) {
        body += (*records)[i].body;
    }
    EXPECT_EQ(body, varnel_test::sse_event("model", "{}"));
    const auto asked = server_.requests_to("GET", "/events");
    ASSERT_EQ(asked.size(), 1u);
    // The query must reach the server unchanged.
    EXPECT_EQ(asked[0].target, "/events?hours=24");
}

TEST_F(LanRoutes, AStreamRefusedBeforeItsFirstRecordIsAnErrorAnswer) {
    auto phone = home();
    // None of these streams gets as far as a record, so the callback has nothing to decide.
    const auto never = [](const auto&) { return false; };
    EXPECT_EQ(refusal_of(phone.stream({.method = "GET", .path = "/events/more"}, never)),
              R"(400 {"error":"bad_path"})");
    EXPECT_EQ(refusal_of(phone.stream({.method = "POST", .path = "/events"}, never)),
              R"(400 {"error":"bad_method"})");
    // `phone` was made before this change and must still pick it up, so it works with device_
    // itself and not a copy.
    device_.set_device_id("dev-nobody");
    EXPECT_EQ(refusal_of(phone.stream({.method = "GET", .path = "/events"}, never)),
              R"(401 {"error":"unknown_device"})");
    device_.set_device_id(std::string(device_id));
    config_.set({.relay_url = "", .token = "", .enabled = false, .server_url = "http://127.0.0.1:1"});
    // The server is contacted before the stream's answer begins, which is why its absence can
    // still be told as a plain 502.
    EXPECT_EQ(refusal_of(phone.stream({.method = "GET", .path = "/events"}, never)),
              R"(502 {"error":"server_unreachable"})");
}

TEST_F(LanRoutes, WhileAnUpdateIsPreparedOnlyForwardsAreTurnedAway) {
    server_.route("GET", "/events",
                  varnel_test::Reply::event_stream().then(varnel_test::sse_event("model", "{}")));
    // Set directly on the shared state, with the listener already running; the next forward must
    // notice it.
    shared_->updating.store(true);
    const auto forwarded = post_forward(sealed({.method = "GET", .path = "/captures"}));
    EXPECT_EQ(forwarded.status, 503);
    EXPECT_EQ(forwarded.body, R"({"error":"busy"})");
    // Turned away before the server was asked: a forward let through now could be cut off by the
    // update.
    EXPECT_TRUE(calls().empty());

    auto phone = home();
    const auto records =
        phone.stream({.method = "GET", .path = "/events"}, [](const auto&) { return false; });
    ASSERT_TRUE(records) << records.error();
    EXPECT_EQ(records->at(0).status, 200);
    DeviceSim stranger;
    varnel_test::HomeRoutes pairing(stranger, port_);
    // No pairing is open, so no_such_code is the ordinary answer. A pairing step held back by the
    // update would say busy.
    EXPECT_EQ(pairing.hello("0000").body, R"({"error":"no_such_code"})");
}

TEST_F(LanRoutes, StartingLogsThePortAndStoppingEndsConnectionsAndWaits) {
    EXPECT_EQ(recorded_port_, port_);
    const auto lines = logs();
    EXPECT_NE(std::ranges::find(lines, "lan: listening on :" + std::to_string(port_)), lines.end());

    // A result poll waiting for the user, and a connection between requests.
    const std::string code = open_pairing();
    DeviceSim watch;
    varnel_test::HomeRoutes phone(watch, port_);
    ASSERT_EQ(phone.hello(code).status, 200);
    std::optional<varnel_test::HttpResponse> result;
    std::jthread poll([&] { result = phone.result(code); });
    // The poll must be waiting inside the listener before the stop, or the test would not show
    // that stopping ends it.
    ASSERT_TRUE(eventually([&] {
        const std::lock_guard lock(shared_->home_pairing.pairing_lock);
        return shared_->home_pairing.current && shared_->home_pairing.current->polls == 1;
    }));
    RawConnection idle(port_);
    ASSERT_TRUE(idle.send("GET /health HTTP/1.1\r\n\r\n"));
    // Some answer has arrived, so this connection was taken in and is now between requests.
    ASSERT_FALSE(idle.at_least(10).empty());

    listener_->stop();
    // Nobody decided on the pairing, so the poll can return only because stopping ended its
    // connection.
    poll.join();
    EXPECT_EQ(result->status, 0) << "no answer: " << result->body;
    // Reads away what may be left of the health answer; its content doesn't matter here, just that
    // the connection ends.
    idle.until_closed();
    EXPECT_TRUE(idle.closed());
    EXPECT_TRUE(eventually([&] { return listener_->open_connections() == 0; }));
}

// Leaves starting the listener to the test, which first needs the fixture without one.
class LanStart : public ListenerFixture {};

TEST_F(LanStart, PortZeroIsOffAndATakenPortIsLoggedWithTheSystemsWords) {
    std::vector<std::string> lines;
    const auto log = [&lines](std::string_view line) { lines.emplace_back(line); };
    // Port 0 doesn't mean a free port chosen by the system here: no listener comes back, and one
    // line says why.
    EXPECT_FALSE(
        lan::Listener::start(runtime_, shared_, config_, {.port = 0, .address = "127.0.0.1", .log = log}));
    EXPECT_EQ(lines, std::vector<std::string>{"lan: off (VARNEL_LAN_PORT=0)"});

    // This first listener takes the port that the second attempt below then asks for.
    start();
    lines.clear();
    const auto port = static_cast<std::uint16_t>(port_);
    EXPECT_FALSE(
        lan::Listener::start(runtime_, shared_, config_, {.port = port, .address = "127.0.0.1", .log = log}));
    EXPECT_EQ(lines, std::vector<std::string>{"lan: can't listen on :" + std::to_string(port) +
                                              ": Address already in use"});
    // The failed attempt must not disturb the listener that already holds the port.
    EXPECT_EQ(varnel_test::http_request(port_, "GET", "/health")->body, "ok") << "the first goes on";
}

} // namespace

namespace {

// An answer far larger than a socket holds: written a part at a time as the device reads, and given up once
// the write limit has passed without the device reading it.
class LanLargeAnswers : public ListenerFixture {
protected:
    // 8 MiB is 512 times the 16 KiB buffer given to the client's connection, so the answer can't
    // be handed over in one write.
    static constexpr std::size_t body_size = 8 * 1024 * 1024;
    static constexpr int small_buffer = 16 * 1024;

    // Doesn't start the listener, because the two tests need different limits.
    LanLargeAnswers() {
        server_.route("GET", "/big", varnel_test::Reply::text(200, std::string(body_size, 'b')));
    }

    // Sends a sealed forward for the large answer on the raw connection.
    DeviceSim::Sealed ask(const RawConnection& connection) const {
        // The caller gets the sealed request back because its id is needed to open the answer.
        auto request = device_.seal_request({.method = "GET", .path = "/big"});
        const std::string body(request.envelope.begin(), request.envelope.end());
        EXPECT_TRUE(connection.send(
            "POST /v1/forward HTTP/1.1\r\nhost: mac\r\nx-varnel-device: " + std::string(device_id) +
            "\r\ncontent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
        return request;
    }
};

// The whole answer: its head, then as many bytes as it says.
std::string whole_answer(RawConnection& connection) {
    std::string got;
    std::size_t head_end = std::string::npos;
    // Reads whatever has arrived until the blank line that ends the head is in. If the connection
    // closes first, the part received is returned as it is.
    while ((head_end = got.find("\r\n\r\n")) == std::string::npos && !connection.closed()) {
        got += connection.at_least(1);
    }
    if (head_end == std::string::npos) {
        return got;
    }
    const std::string head = got.substr(0, head_end);
    std::smatch length;
    std::regex_search(head, length, std::regex("content-length: ([0-9]+)"));
    // Head, blank line and body: the health answer has a head of 84 bytes, so its total is 84 + 4
    // + 2 = 90. An answer without a content-length counts as having no body.
    const std::size_t total = head_end + 4 + (length.empty() ? 0 : std::stoul(length[1].str()));
    // Stops at the total, so the connection can be used for another request. A close before that
    // returns a short answer, which the caller's checks must catch.
    while (got.size() < total && !connection.closed()) {
        got += connection.at_least(total - got.size());
    }
    return got;
}

TEST_F(LanLargeAnswers, AreWrittenWholeToADeviceThatReadsThem) {
    start();
    RawConnection connection(port_, small_buffer);
    const auto request = ask(connection);
    const std::string answer = whole_answer(connection);
    const auto head_end = answer.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    // On failure just the head is printed, not megabytes of sealed body.
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer.substr(0, head_end);
    // The sealed body starts four bytes past the end of the head, after the blank line. It opens
    // only if complete and unchanged, so this one check covers all the partial writes.
    const auto opened = device_.open_response(request.id, varnel_test::bytes(answer.substr(head_end + 4)));
    ASSERT_TRUE(opened) << "every byte arrived, in order";
    EXPECT_EQ(opened->status, 200);
    EXPECT_EQ(opened->body, std::string(body_size, 'b'));
    // A stray byte after the large answer would end up in front of this one and spoil it.
    ASSERT_TRUE(connection.send("GET /health HTTP/1.1\r\nhost: mac\r\n\r\n"));
    EXPECT_TRUE(whole_answer(connection).ends_with("\r\n\r\nok")) << "the connection goes on";
}

TEST_F(LanLargeAnswers, AreGivenUpWhenTheDeviceStopsReading) {
    lan::Limits limits = patient();
    // The other limits stay patient, so the write limit is what ends this connection.
    limits.write = 300ms;
    start(limits);
    RawConnection connection(port_, small_buffer);
    // The answer is never read: once the buffers between the two sides are full, the listener can
    // write no further.
    static_cast<void>(ask(connection));
    // Makes sure the forward is under way. Otherwise the count of zero below could be seen before
    // the connection was even taken in.
    ASSERT_TRUE(eventually([&] { return server_.requests_to("GET", "/big").size() == 1; }));
    // The client still holds its end open, so it is the listener that gives the connection up.
    EXPECT_TRUE(eventually([&] { return listener_->open_connections() == 0; }))
        << "the connection ends after the write limit";
    // A forward counts as in flight until its answer is written, a moment after the device has it.
    EXPECT_TRUE(eventually([&] { return shared_->lan_in_flight.count() == 0; }));
}

} // namespace
