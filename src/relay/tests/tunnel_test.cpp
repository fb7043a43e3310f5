// The relay tunnel against the relay double: the handshake and its refusals, a move to another relay, the
// waits after failures, how a connection ends, the relay pairing over it, and the quit close.

#include "relay/tests/tunnel_fixture.hpp"

#include <future>

namespace {

using namespace varnel_relay_test;
using S = relay::Status;
using P = relay::Pairing;

using TunnelLink = TunnelFixture;

// Follows one connection from handshake to quit: what the handshake carries, that a ping and a
// single bad frame leave it up, and that Quit closes it with a code and reason before the status
// turns to Off.
TEST_F(TunnelLink, TheHandshakeCarriesTheAccountTokenAndQuitClosesWith1000) {
    start();
    ASSERT_TRUE(wait_for_status({S::Connected{}}));
    const auto handshakes = relay_.handshakes();
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(handshakes[0].target, "/v1/tunnel");
    EXPECT_EQ(handshakes[0].headers.at("authorization"), "Bearer vrnm_account");
    EXPECT_EQ(handshakes[0].headers.at("user-agent"), "Varnel/0.1.1 (test)");
    EXPECT_TRUE(logged("relay: connected to " + relay_.url()));

    relay_.ping();
    EXPECT_TRUE(relay_.wait_for_pongs(1)) << "pings are answered";
    relay_.send_bytes({0, 0, 0, 9, '{'});
    // A request sent after the bad frame. Its answer shows the link read past those bytes, so
    // their log line can be checked without another wait.
    relay_.send({.header = {Header::Req{.rid = 5, .device_id = "dev-nobody"}}, .body = {}});
    const auto answered = relay_.wait_for(is<Header::Err>);
    ASSERT_TRUE(answered) << "the connection goes on after a frame that doesn't decode";
    EXPECT_EQ(answered->header.kind, Header::Kind(Header::Err{.rid = 5, .error = "unknown_device"}));
    EXPECT_TRUE(logged("relay: undecodable frame (5 bytes)"));

    post(Command::Quit{});
    // join returns once the link has ended, so the status read below is the final one.
    link_->join();
    const auto closed = relay_.wait_for_close();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->code, 1000);
    EXPECT_EQ(closed->reason, "Varnel quit");
    EXPECT_EQ(last().status, S{S::Off{}});
}

TEST_F(TunnelLink, AQuitEndsTheLinkWhenTheRelayNeverAnswersTheClose) {
    // Set before the start, which builds the Tunnel from times_. The test never advances clock_,
    // so this limit has to pass by itself.
    times_.close = 100ms;
    start_and_wait_connected();
    expect_still_served(4); // the double reads: its next read is under way before it stops
    relay_.stop_reading();
    // The answer to rid 4 is an Err as well; waiting from this count on keeps it from being taken
    // for the answer to rid 5.
    const auto seen = relay_.received_count();
    relay_.send({.header = {Header::Req{.rid = 5, .device_id = "dev-nobody"}}, .body = {}});
    ASSERT_TRUE(relay_.wait_for(is<Header::Err>, seen)) << "that read's frame; the close stays in the socket";
    post(Command::Quit{});
    // Joined on another thread so that the wait can have a limit; a direct join would hang the
    // test if the link didn't end.
    auto stopped = std::async(std::launch::async, [this] { link_->join(); });
    EXPECT_EQ(stopped.wait_for(RelayDouble::patience), std::future_status::ready)
        << "the link ended although the relay never read its close";
    // The future's destructor blocks until join returns, so the double reads again to let a link
    // that is still waiting finish.
    relay_.read_again();
}

// The cases share one fixture and run in order. Each sets up the relay, waits for the error shown,
// finds it in the log, and drops the link so that the next case starts a new one.
TEST_F(TunnelLink, RefusedHandshakesAndEndedConnectionsShowWhy) {
    using Script = std::function<void(TunnelLink&)>;
    struct Case {
        std::string name;
        Script relay;
        std::string shown;
    };
    const auto refused = [](unsigned status, std::vector<std::pair<std::string, std::string>> headers = {}) {
        // Captured by copy, since the script runs long after this call has returned.
        return [=](TunnelLink& t) { t.relay_.refuse(status, headers); };
    };
    const auto closing = [](std::string reason) {
        return [=](TunnelLink& t) {
            // Earlier cases leave the double refusing handshakes, so it has to accept again before
            // the link can connect.
            t.relay_.accept();
            t.start_and_wait_connected();
            t.relay_.close(4000, reason);
        };
    };
    // The shown text is either made from the HTTP status or taken from the relay's close reason. A
    // 421 without an address is shown like any other status, and a line break in a reason is
    // escaped, so "bad\nnews" stays on one line.
    const std::vector<Case> cases = {
        {"401", refused(401), "The relay didn't accept the account token"},
        {"402", refused(402), "The relay account isn't active"},
        {"500", refused(500), "The relay answered HTTP 500"},
        {"421 without an address", refused(421), "The relay answered HTTP 421"},
        {"421 to a plain address of another computer",
         refused(421, {{"x-varnel-relay-url", "http://relay.evil.example"}}),
         "The relay sent us somewhere we won't go: http://relay.evil.example"},
        {"a close with a reason", closing("down for maintenance"), "down for maintenance"},
        {"a close with a line break in its reason", closing("bad\nnews"), "bad\\u{a}news"},
        {"a close without a reason", closing(""), "The relay closed the connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The closing cases each wait for Connected; a state left from the case before could
        // satisfy that wait too early.
        forget();
        c.relay(*this);
        // The closing scripts have already started the link themselves; the refusals only prepare
        // the relay.
        if (!link_) {
            start();
        }
        EXPECT_TRUE(wait_for_status({S::Error{.message = c.shown}}));
        EXPECT_TRUE(logged("relay: " + c.shown));
        link_.reset(); // a Quit while it waits
        EXPECT_EQ(last().status, (S{S::Error{.message = c.shown}})) << "the status stays";
    }
}

TEST_F(TunnelLink, A421MovesToTheRelayItNamesAtOnce) {
    RelayDouble home;
    // The spaces and the final slash are there to be trimmed: the log line and the address kept
    // below are the plain home.url().
    relay_.refuse(421, {{"x-varnel-relay-url", " " + home.url() + "/ "}});
    start();
    ASSERT_TRUE(home.wait_for_handshakes(1));
    ASSERT_TRUE(wait_for_status({S::Connected{}}));
    EXPECT_TRUE(logged("relay: this account lives on " + home.url() + "; moving there"));
    EXPECT_EQ(home.handshakes()[0].headers.at("authorization"), "Bearer vrnm_account");
    // The setting still names the first relay; the shared state answers with the one the account
    // was moved to.
    EXPECT_EQ(shared_->relay_url_for(config_.get()), home.url());
    // Other waits, such as the one for silence, may be on record, so only the 1 s wait that
    // follows a failure is ruled out.
    for (const auto wait : clock_->waits()) {
        EXPECT_NE(wait, 1s) << "no wait before the move";
    }
    link_.reset();
    EXPECT_TRUE(home.wait_for_close());
}

// The wait doubles from 1 s to 16 s and is then held at 30 s, where doubling would give 32 s.
// Changed settings cut a wait short and reset the row.
TEST_F(TunnelLink, FailuresAreFollowedByGrowingWaitsUntilTheSettingsChange) {
    relay_.refuse(500);
    start();
    const std::vector<std::chrono::milliseconds> expected = {1s, 2s, 4s, 8s, 16s, 30s, 30s};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The wait must have begun before the clock moves, or the advance wouldn't count towards
        // it. For i = 0 there is one handshake and a wait of 1 s; advancing 1 s brings the second
        // handshake.
        ASSERT_TRUE(clock_->wait_for_waits(i + 1));
        EXPECT_EQ(clock_->waits()[i], expected[i]) << "wait " << i + 1;
        EXPECT_EQ(relay_.handshakes().size(), i + 1);
        clock_->advance(expected[i]);
        ASSERT_TRUE(relay_.wait_for_handshakes(i + 2));
    }
    // The eighth wait is under way when the token changes. The clock isn't advanced for it, so the
    // ninth wait can only come from the change.
    ASSERT_TRUE(clock_->wait_for_waits(expected.size() + 1));
    config_.modify([](relay::Config& c) {
        c.token = "vrnm_other";
        return true;
    });
    ASSERT_TRUE(clock_->wait_for_waits(expected.size() + 2));
    EXPECT_EQ(clock_->waits().back(), 600ms) << "a change settles first";
    clock_->advance(600ms);
    ASSERT_TRUE(relay_.wait_for_handshakes(expected.size() + 2));
    EXPECT_EQ(relay_.handshakes().back().headers.at("authorization"), "Bearer vrnm_other");
    // The double still answers 500, so the new token's handshake fails as well and shows where the
    // waits resume.
    ASSERT_TRUE(clock_->wait_for_waits(expected.size() + 3));
    EXPECT_EQ(clock_->waits().back(), 1s) << "and the waits begin again at 1 s";
}

// Plays both the relay and the watch through a whole pairing: open and code, the watch's hello and
// reveal, the comparison of check codes, completion by the relay, and the sealed result delivered
// to the watch. Each step waits for the one before, as its content depends on it.
TEST_F(TunnelLink, ARelayPairingRunsOverTheConnection) {
    relay_.say_hello("acct-1");
    start_and_wait_connected();
    post(Command::StartPairing{});
    const auto open = relay_.wait_for(is<Header::PairOpen>);
    ASSERT_TRUE(open);
    // The link numbers its own requests and the relay's answer must repeat that number. The
    // relay's requests, 900 and 901 below, have numbers of their own.
    const auto rid = std::get<Header::PairOpen>(open->header.kind).rid;
    EXPECT_EQ(rid, 1u);
    // Two minutes ahead on the test's clock, which stands still here, so the code can't expire
    // however slowly the test runs.
    const std::uint64_t expiry = relay::unix_ms(clock_->wall()) + 120'000;
    relay_.send(
        {.header = {Header::PairOpened{.rid = rid, .code = "RELAY-1", .expires_at = expiry}}, .body = {}});
    ASSERT_TRUE(wait_for_pairing([](const P& p) { return std::holds_alternative<P::ShowCode>(p.value); }));

    varnel_test::DeviceSim watch{"Cy's Watch"};
    const auto hello = watch.hello();
    relay_.send(
        {.header = {Header::PairStep{.rid = 900, .code = "RELAY-1", .step = proto::PairStepKind::hello}},
         .body = proto::Bytes(hello.begin(), hello.end())});
    // Matched by rid, so no other answer can be taken for the reply to the hello.
    const auto reply = relay_.wait_for(
        [](const proto::Frame& f) { return f.header.kind == Header::Kind(Header::Res{.rid = 900}); });
    ASSERT_TRUE(reply);
    ASSERT_TRUE(watch.take_hello_reply(std::string(reply->body.begin(), reply->body.end())));
    const auto reveal = watch.reveal();
    relay_.send(
        {.header = {Header::PairStep{.rid = 901, .code = "RELAY-1", .step = proto::PairStepKind::reveal}},
         .body = proto::Bytes(reveal.begin(), reveal.end())});
    // The expected code is the one the watch worked out itself, so this holds only if both sides
    // arrived at the same code.
    ASSERT_TRUE(wait_for_pairing([&](const P& p) {
        return p ==
               P{P::CompareCodes{.device_name = "Cy's Watch", .check_code = watch.check_code().value_or("")}};
    }));
    // PairComplete is awaited only after this: the user's confirmation is what lets the link ask
    // the relay to complete.
    post(Command::CodesMatch{.matches = true});
    const auto complete = relay_.wait_for(is<Header::PairComplete>);
    ASSERT_TRUE(complete);
    relay_.send(
        {.header = {Header::PairCompleted{.rid = std::get<Header::PairComplete>(complete->header.kind).rid,
                                          .device_id = "dev-cy",
                                          .device_token = "vdt1_cy"}},
         .body = {}});
    const auto delivered = relay_.wait_for(is<Header::PairDeliver>);
    ASSERT_TRUE(delivered);
    // The body is opened with the watch's own pairing state, which shows that the result reached
    // the device this exchange was made with.
    const auto result = watch.open_pair_result(std::string(delivered->body.begin(), delivered->body.end()));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->device_id, "dev-cy");
    EXPECT_EQ(result->relay_url, relay_.url());
    EXPECT_EQ(result->server_token, token_);
    ASSERT_TRUE(wait_for_pairing(
        [](const P& p) { return p == P{P::Paired{.device_name = "Cy's Watch", .home_only = false}}; }));
}

// With the relay switched off, pairing falls back to a home code, and a removal takes effect
// locally while its revoke is stored until a connection can carry it.
TEST_F(TunnelLink, CommandsWithoutAConnectionPairAtHomeAndRevokeOnceConnected) {
    config_.modify([](relay::Config& c) {
        c.enabled = false;
        return true;
    });
    start();
    ASSERT_TRUE(wait_for_status({S::Off{}}));
    post(Command::StartPairing{});
    ASSERT_TRUE(wait_for_pairing([](const P& p) {
        const auto* shown = std::get_if<P::ShowCode>(&p.value);
        // A home code has four characters and comes with this computer's home address, unlike the
        // relay's "RELAY-1" above.
        return shown != nullptr && shown->code.size() == 4 && shown->home == "192.168.1.20";
    }));
    post(Command::CancelPairing{});
    post(Command::Remove{.device_id = std::string(device_id)});
    post(Command::NotifyReply{
        .note = {.thread_id = "t", .title = "x", .thread_title = {}, .text = "y", .approval = {}}});
    ASSERT_TRUE(wait_for_state([](const relay::RelayState& s) { return s.devices.empty(); }));
    // The device is already gone from the published list, but the relay hasn't been told, so the
    // id stays in the store.
    EXPECT_EQ(shared_->with_store([](store::Store& s) { return s.pending_revokes(); }),
              std::vector<std::string>{std::string(device_id)});

    config_.modify([](relay::Config& c) {
        c.enabled = true;
        return true;
    });
    // The link has to be in its settling wait before the advance; a wait begun afterwards would
    // not be ended by it.
    ASSERT_TRUE(wait_for_a_wait(600ms));
    clock_->advance(600ms);
    const auto revoke = relay_.wait_for(is<Header::DeviceRevoke>);
    ASSERT_TRUE(revoke);
    EXPECT_EQ(std::get<Header::DeviceRevoke>(revoke->header.kind).device_id, device_id);
    EXPECT_EQ(relay_.received().front(), *revoke) << "before anything else";
    for (const auto& frame : relay_.received()) {
        EXPECT_FALSE(is<Header::Notify>(frame)) << "notifications go only through the relay";
    }
}

TEST_F(TunnelLink, ARelayThatSaysNothingForTheSilenceLimitIsLeft) {
    start_and_wait_connected();
    // The silence wait starts after Connected is published, so the clock may move only once the
    // wait is on record.
    ASSERT_TRUE(clock_->wait_for_waits(1));
    EXPECT_EQ(clock_->waits().back(), 60s);
    clock_->advance(60s);
    EXPECT_TRUE(wait_for_status({S::Error{.message = "The relay stopped responding"}}));
}

// A relay keeps a quiet connection up with pings, which the WebSocket layer answers: each starts a new
// allowance of silence.
TEST_F(TunnelLink, ARelaysPingStartsANewSilenceAllowance) {
    start_and_wait_connected();
    ASSERT_TRUE(wait_for_a_wait(60s));
    clock_->advance(59s);
    relay_.ping();
    ASSERT_TRUE(relay_.wait_for_pongs(1));
    // Without waiting for this, the advance could run out the old allowance: 59 s and 2 s make 61
    // s since the connection, but only 2 s since the ping.
    ASSERT_TRUE(wait_for_a_wait(60s)) << "a new allowance from the ping on";
    clock_->advance(2s); // past the first minute
    expect_still_served(3);
}

// Frames the link reads go to their handlers at once, without a pass of the serve loop; the silence is still
// measured from the last of them, even one that is not answered.
TEST_F(TunnelLink, AFrameStartsANewSilenceAllowance) {
    start_and_wait_connected();
    ASSERT_TRUE(wait_for_a_wait(60s));
    clock_->advance(59s);
    // An error without a rid gets no answer, so its log line is the sign that the link has handled
    // it.
    relay_.send({.header = {Header::Error{.rid = std::nullopt, .error = "hiccup"}}, .body = {}});
    ASSERT_TRUE(eventually([&] { return logged("relay: error hiccup (rid None)"); }));
    clock_->advance(2s); // past the first minute
    // At 61 s the connection is still served, and this request becomes the last frame, from which
    // the next 60 s count.
    expect_still_served(4);
    clock_->advance(60s); // a minute after the last frame, received and answered
    EXPECT_TRUE(wait_for_status({S::Error{.message = "The relay stopped responding"}}));
}

} // namespace
