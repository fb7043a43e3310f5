// Pairing a new watch through the relay, driven from both sides: the user's commands on the Mac and the
// relay's frames with the watch's messages (the device simulator). The whole exchange up to the sealed
// result the watch opens, then every way it can stop, with the frames sent and the state shown.

#include "relay/tests/conn_fixture.hpp"

namespace {

using namespace varnel_relay_test;
using namespace std::chrono_literals;
using P = relay::Pairing;

// Every step of the watch must name the session's code; one with another code is refused as
// no_such_pairing.
constexpr std::string_view code = "RELAY-7731";

// The helpers play the exchange in a fixed order: open, greet, reveal, confirm. Each needs the
// state the one before it left. A failed ASSERT inside a helper ends only that helper, not the
// test that called it, so the first failure reported is the one to look at.
class ConnPairing : public ConnFixture {
protected:
    // StartPairing answered by the relay with its code: `ShowCode`.
    void open(std::uint64_t expires_at = 0) {
        command(Command::StartPairing{});
        const auto asked = take_headers();
        ASSERT_EQ(asked.size(), 1u);
        // The connection picks the rid, so the answer copies it from the frame that was sent.
        const auto* open = std::get_if<Header::PairOpen>(&asked[0]);
        ASSERT_NE(open, nullptr);
        // Zero stands for two minutes from now. That is below the five minutes the connection
        // allows, so the expiry is shown unchanged.
        const std::uint64_t expiry = expires_at != 0 ? expires_at : now_ms() + 120'000;
        feed(Header::PairOpened{.rid = open->rid, .code = std::string(code), .expires_at = expiry});
        // The code changes only the state shown; nothing goes back to the relay.
        ASSERT_TRUE(take().empty());
    }
    // The watch's Hello, accepted: `Exchanging`.
    void greet() {
        // The rids 70 and 71 are the relay's own numbering for its requests, separate from the
        // rids the connection gives to its own. The answer must repeat them.
        feed(Header::PairStep{.rid = 70, .code = std::string(code), .step = proto::PairStepKind::hello},
             watch_.hello());
        auto frames = take();
        ASSERT_EQ(frames.size(), 1u);
        ASSERT_EQ(frames[0].header.kind, Header::Kind(Header::Res{.rid = 70}));
        // The simulator takes in the reply so that its side of the exchange keeps step with the
        // connection's.
        ASSERT_TRUE(watch_.take_hello_reply(std::string(frames[0].body.begin(), frames[0].body.end())));
    }
    // The watch's Reveal, accepted: `CompareCodes`.
    void reveal() {
        feed(Header::PairStep{.rid = 71, .code = std::string(code), .step = proto::PairStepKind::reveal},
             watch_.reveal());
        auto frames = take();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].header.kind, Header::Kind(Header::Res{.rid = 71}));
        // The answer is an empty JSON object: the check code is not sent, so the watch has to work
        // out its own for the user to compare.
        EXPECT_EQ(std::string(frames[0].body.begin(), frames[0].body.end()), "{}");
    }
    // The user confirmed: the rid of the `pair_complete`.
    std::uint64_t confirm() {
        command(Command::CodesMatch{.matches = true});
        const auto frames = take_headers();
        // EXPECT is used because ASSERT can't be used in a function that returns a value. When the
        // frame is missing the result is 0.
        EXPECT_EQ(frames.size(), 1u);
        const auto* complete = frames.empty() ? nullptr : std::get_if<Header::PairComplete>(&frames[0]);
        return complete != nullptr ? complete->rid : 0;
    }
    // Read from the fixture's clock, so an expiry comes nearer only when a test advances that
    // clock.
    std::uint64_t now_ms() const { return relay::unix_ms(clock_->wall()); }

    varnel_test::DeviceSim watch_{"Ben's Watch"};
};

TEST_F(ConnPairing, AWatchPairsThroughTheRelayAndOpensItsResult) {
    open();
    // The parentheses around P{...} are needed: the preprocessor doesn't treat braces as grouping,
    // so the commas inside would otherwise split the macro's arguments.
    EXPECT_EQ(pairing(), (P{P::ShowCode{.code = std::string(code), .expires_at = now_ms() + 120'000}}));
    greet();
    EXPECT_EQ(pairing(), (P{P::Exchanging{.code = std::string(code),
                                          .expires_at = now_ms() + 120'000,
                                          .device_name = "Ben's Watch"}}));
    reveal();
    ASSERT_TRUE(watch_.check_code());
    // The simulator and the connection each derived the code, and this is where the two results
    // are compared.
    EXPECT_EQ(pairing(),
              (P{P::CompareCodes{.device_name = "Ben's Watch", .check_code = *watch_.check_code()}}));

    const std::uint64_t rid = confirm();
    // The PairOpen had rid 1. The relay's 70 and 71 don't count, as they number requests in the
    // other direction.
    EXPECT_EQ(rid, 2u) << "the second request of the connection";
    EXPECT_EQ(pairing(), (P{P::Completing{.device_name = "Ben's Watch"}}));
    // The state is already Completing, so a second confirmation must change nothing; otherwise one
    // pairing could be completed twice.
    command(Command::CodesMatch{.matches = true});
    EXPECT_TRUE(take().empty()) << "pair_complete is sent once";

    // The relay assigns the id and the token. The connection seals them together with the server's
    // details and delivers them under the code, as one result for the watch.
    feed(Header::PairCompleted{.rid = rid, .device_id = "dev-ben", .device_token = "vdt1_ben"});
    auto frames = take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].header.kind, Header::Kind(Header::PairDeliver{.code = std::string(code)}));
    const auto result = watch_.open_pair_result(std::string(frames[0].body.begin(), frames[0].body.end()));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->device_id, "dev-ben");
    EXPECT_EQ(result->device_token, "vdt1_ben");
    EXPECT_EQ(result->relay_url, "https://relay.example");
    EXPECT_EQ(result->server_url, "http://192.168.1.20:8787");
    EXPECT_EQ(result->server_token, token_);
    EXPECT_EQ(result->host_name, "Studio");
    EXPECT_EQ(pairing(), (P{P::Paired{.device_name = "Ben's Watch", .home_only = false}}));

    // The fixture's own watch is at index 0 and the new one is appended after it.
    const auto devices = stored();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[1].device_id, "dev-ben");
    EXPECT_EQ(devices[1].name, "Ben's Watch");
    EXPECT_FALSE(devices[1].local);
    // The key was derived on both sides and never sent as such, so equal values show that the
    // exchange agreed.
    EXPECT_EQ(store::keys(devices[1])->kM2W, watch_.keys()->kM2W);
    EXPECT_EQ(last().devices.size(), 2u) << "the list shown has the new watch";
    // The server token was sealed into the result just delivered, which makes this the moment it
    // could slip into a log line.
    for (const auto& line : logs()) {
        EXPECT_EQ(line.find(token_), std::string::npos) << "the server token never reaches the log: " << line;
    }

    // The watch, paired again, is given the same id: the earlier pairing goes, and the id is not revoked.
    varnel_test::DeviceSim again{"Ben's Watch"};
    watch_ = again;
    open();
    greet();
    reveal();
    // confirm() runs while the argument is being built, so its pair_complete is sent and taken
    // before the relay's answer is fed. The next take() therefore holds only the delivery.
    feed(Header::PairCompleted{.rid = confirm(), .device_id = "dev-ben", .device_token = "vdt1_ben2"});
    frames = take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(watch_.open_pair_result(std::string(frames[0].body.begin(), frames[0].body.end())));
    // Still two devices, not three: the entry with the same id was replaced.
    ASSERT_EQ(stored().size(), 2u);
    EXPECT_EQ(store::keys(stored()[1])->kM2W, watch_.keys()->kM2W) << "the new keys replace the old";
    // A revocation of the earlier pairing would have named dev-ben, the id the new pairing now
    // uses.
    EXPECT_TRUE(revocations().empty());
}

// Each case brings a fresh connection to a starting point, takes one step, and compares the
// complete list of frames and the state shown. A new case needs only an entry in the table.
TEST_F(ConnPairing, EveryOtherTurnOfThePairingSendsItsFramesAndShowsItsState) {
    using Step = std::function<void()>;
    struct Case {
        std::string name;
        Step before; // brings the pairing to where the case begins; its frames are not checked
        Step step;
        std::vector<Header::Kind> frames;
        std::optional<P> state; // none: what it was before the step
    };
    // The starting points replay the exchange from the beginning, because every case gets a new
    // connection with no session.
    const auto opened = [this] { this->open(); };
    const auto greeted = [this] {
        this->open();
        this->greet();
    };
    const auto revealed = [this] {
        this->open();
        this->greet();
        this->reveal();
    };
    // The frame that ends a session at the relay. Cases with a code of their own, such as OTHER or
    // LATE, spell out theirs.
    const auto cancel = Header::Kind(Header::PairCancel{.code = std::string(code)});
    // The rid 80 differs from the helpers' 70 and 71, so an Err with it can only answer the step
    // under test.
    const auto step = [](proto::PairStepKind kind, std::string c = std::string(code)) {
        return Header::PairStep{.rid = 80, .code = std::move(c), .step = kind};
    };
    // An expiry below 100'000'000'000 is taken as seconds: 99'999'999'999 lies far ahead and is
    // cut to now plus 300'000 ms. From that number on it is milliseconds, and only the upper end
    // is limited, so a time already past is shown as it came. A wrong code or an unreadable hello
    // gets an Err and leaves the session open; a second hello, a broken commitment or an expired
    // code also ends it, with the Err sent before the cancel.
    const std::vector<Case> cases = {
        {"a pair_opened nobody asked for",
         [] {},
         [this] { this->feed(Header::PairOpened{.rid = 1, .code = "OTHER", .expires_at = 0}); },
         {Header::PairCancel{.code = "OTHER"}},
         std::nullopt},
        {"a pair_opened after the user cancelled",
         [this] {
             this->command(Command::StartPairing{});
             // No code has arrived yet, so there is none to name in a pair_cancel. It goes out
             // when the late answer brings one, and the state stays Idle.
             this->command(Command::CancelPairing{});
         },
         [this] { this->feed(Header::PairOpened{.rid = 1, .code = "LATE", .expires_at = 0}); },
         {Header::PairCancel{.code = "LATE"}},
         P{P::Idle{}}},
        {"expiresAt 99 999 999 999 is seconds, and shortened to five minutes",
         [this] { this->command(Command::StartPairing{}); },
         [this] { this->feed(Header::PairOpened{.rid = 1, .code = "S", .expires_at = 99'999'999'999}); },
         {},
         P{P::ShowCode{.code = "S", .expires_at = 1'800'000'000'000 + 300'000}}},
        {"expiresAt 100 000 000 000 is milliseconds",
         [this] { this->command(Command::StartPairing{}); },
         [this] { this->feed(Header::PairOpened{.rid = 1, .code = "M", .expires_at = 100'000'000'000}); },
         {},
         P{P::ShowCode{.code = "M", .expires_at = 100'000'000'000}}},
        {"a step with another code",
         opened,
         [&, this] { this->feed(step(proto::PairStepKind::hello, "WRONG"), this->watch_.hello()); },
         {Header::Err{.rid = 80, .error = "no_such_pairing"}},
         std::nullopt},
        {"a step at the expiry instant",
         opened,
         [&, this] {
             // Exactly the two minutes open() gives, so the session counts as expired at the
             // instant itself, not one millisecond later. Cases that move the clock stand after
             // the one that expects 1'800'000'000'000 as a literal, which holds whether or not
             // connecting resets the clock.
             this->clock_->advance(120'000ms);
             this->feed(step(proto::PairStepKind::hello), this->watch_.hello());
         },
         {Header::Err{.rid = 80, .error = "expired"}, cancel},
         P{P::Failed{.message = "The pairing code expired. Start again."}}},
        {"an unreadable hello leaves the session open",
         opened,
         [&, this] { this->feed(step(proto::PairStepKind::hello), "{"); },
         {Header::Err{.rid = 80, .error = "bad_hello"}},
         std::nullopt},
        {"a second hello",
         greeted,
         [&, this] { this->feed(step(proto::PairStepKind::hello), this->watch_.hello()); },
         {Header::Err{.rid = 80, .error = "second_hello"}, cancel},
         P{P::Failed{.message = "A second watch tried to join this pairing, so it was stopped. Start again "
                                "with a new code."}}},
        {"a reveal that breaks the commitment",
         greeted,
         [&, this] {
             // Another simulator's reveal can't match the commitment in the hello that watch_
             // sent, so it stands for a key swapped on the way.
             varnel_test::DeviceSim other{"Mallory"};
             this->feed(step(proto::PairStepKind::reveal), other.reveal());
         },
         {Header::Err{.rid = 80, .error = "commit_mismatch"}, cancel},
         P{P::Failed{.message =
                         "The watch's key didn't match the one it committed to, so pairing was stopped. "
                         "Something between the watch and this computer may be interfering."}}},
        {"the codes differ",
         revealed,
         [this] { this->command(Command::CodesMatch{.matches = false}); },
         {cancel},
         P{P::Failed{.message = "The codes didn't match, so pairing was stopped and nothing was saved. Start "
                                "again, and if it happens twice, don't pair over this relay."}}},
        {"the codes match after the expiry",
         revealed,
         [this] {
             // One second past the expiry. The time is checked again when the user confirms, so a
             // pair_cancel is sent instead of the pair_complete.
             this->clock_->advance(121'000ms);
             this->command(Command::CodesMatch{.matches = true});
         },
         {cancel},
         P{P::Failed{.message = "The pairing code expired. Start again."}}},
        {"the codes match before the watch revealed",
         greeted,
         [this] { this->command(Command::CodesMatch{.matches = true}); },
         {},
         std::nullopt},
        {"the relay refuses to open a pairing, with a line break in its error",
         [this] { this->command(Command::StartPairing{}); },
         [this] { this->feed(Header::Error{.rid = 1, .error = "limit\nreached"}); },
         {},
         P{P::Failed{.message = "The relay said: limit\\u{a}reached"}}},
        {"the relay refuses the open after the user cancelled",
         [this] {
             this->command(Command::StartPairing{});
             // Unlike a late pair_opened, a late refusal is still shown: its rid is still matched
             // to the open, and Failed replaces Idle.
             this->command(Command::CancelPairing{});
         },
         [this] { this->feed(Header::Error{.rid = 1, .error = "gone"}); },
         {},
         P{P::Failed{.message = "The relay said: gone"}}},
        {"the relay refuses to complete",
         revealed,
         [this] {
             // confirm() has already taken the pair_complete, so the empty list expected means
             // that the refusal itself sends nothing, not even a cancel.
             const auto rid = this->confirm();
             this->feed(Header::Error{.rid = rid, .error = "device_limit"});
         },
         {},
         P{P::Failed{.message = "The relay said: device_limit"}}},
        {"a pair_completed for no pair_complete",
         revealed,
         [this] { this->feed(Header::PairCompleted{.rid = 1, .device_id = "dev-x", .device_token = "t"}); },
         {},
         std::nullopt},
        {"a pair_completed for a session since cancelled",
         revealed,
         [this] {
             // The rid is kept from before the cancel, so the late answer matches a request that
             // was really sent. It must still store no device and deliver no result.
             const auto rid = this->confirm();
             this->command(Command::CancelPairing{});
             // Takes away the pair_cancel, so that only the effect of the late answer is checked.
             this->take();
             this->feed(Header::PairCompleted{.rid = rid, .device_id = "dev-x", .device_token = "t"});
         },
         {},
         P{P::Idle{}}},
        {"a new StartPairing ends the open session",
         opened,
         [this] { this->command(Command::StartPairing{}); },
         {cancel, Header::PairOpen{.rid = 2}},
         P{P::Opening{}}},
        {"StartPairing while an update is being installed",
         [] {},
         [this] {
             // Set and cleared around the one command, so the flag can't reach the cases that
             // follow.
             this->shared_->updating.store(true);
             this->command(Command::StartPairing{});
             this->shared_->updating.store(false);
         },
         {},
         P{P::Failed{.message = "Varnel is restarting to update itself. Try again in a moment."}}},
        {"CancelPairing",
         greeted,
         [this] { this->command(Command::CancelPairing{}); },
         {cancel},
         P{P::Idle{}}},
        {"DismissPairing while the codes are compared",
         revealed,
         [this] { this->command(Command::DismissPairing{}); },
         {},
         std::nullopt},
        {"DismissPairing after a failure",
         revealed,
         [this] {
             this->command(Command::CodesMatch{.matches = false});
             // Drops the pair_cancel of the failed comparison; the dismissal itself must send
             // nothing.
             this->take();
             this->command(Command::DismissPairing{});
         },
         {},
         P{P::Idle{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection numbers its requests from 1 again, which the literal rids in the table
        // rely on.
        connect();
        // The state shown is set through shared_, not through the connection, so it is put back to
        // Idle by hand.
        shared_->set_pairing({P::Idle{}});
        watch_ = varnel_test::DeviceSim{"Ben's Watch"};
        c.before();
        take();
        // Read after the preparation, since a case without an expected state requires the step to
        // leave this one unchanged.
        const P before = pairing();
        c.step();
        // The whole list is compared in order, so an extra frame, or a cancel ahead of its Err,
        // fails the case.
        EXPECT_EQ(take_headers(), c.frames);
        EXPECT_EQ(pairing(), c.state.value_or(before));
        // Holds for all the cases: none gets as far as an accepted pair_completed, and only the
        // fixture's watch is stored.
        EXPECT_EQ(stored().size(), 1u) << "nothing is stored";
    }
}

TEST_F(ConnPairing, AnErrorTheMacDidNotAskForIsOnlyLogged) {
    open();
    const P before = pairing();
    feed(Header::Error{.rid = std::nullopt, .error = "odd\x1b[2Jthing"});
    advance(std::chrono::minutes(1)); // each the first of its minute: more within one are only counted
    // No request had the rid 999, so the error must not end the pairing that is open, although a
    // refusal of that pairing's own request would.
    feed(Header::Error{.rid = 999, .error = "late"});
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(pairing(), before);
    const auto lines = logs();
    EXPECT_NE(std::ranges::find(lines, "relay: error odd\\u{1b}[2Jthing (rid None)"), lines.end());
    EXPECT_NE(std::ranges::find(lines, "relay: error late (rid Some(999))"), lines.end());
}

} // namespace
