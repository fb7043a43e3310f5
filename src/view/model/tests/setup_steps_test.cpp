/*
 * Checks how `build` puts the setup card together from the app state and the gathered `Inputs`:
 * the lines, the buttons and notes beside them, and whether the required steps are done. Other
 * tests cover when the card is on screen and when it closes by itself. `Watch` keeps state across
 * calls: it counts polling rounds and remembers whether the server has answered, so the order of
 * calls on one instance matters.
 */
#include "fixtures.hpp"
#include "view/model/setup/setup_steps.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::setup {
namespace {

using namespace std::chrono_literals;
using testing::capture;
using testing::conversation;

// The defaults describe a finished, spoken capture, so a case names just what departs from that.
api::Capture from(std::string id, std::string device, bool typed = false, std::string status = "done") {
    api::Capture c = capture(std::move(id));
    c.device = std::move(device);
    c.typed = typed;
    c.status = std::move(status);
    return c;
}

// One device is enough for the pairing step; the connection status and pairing stage keep their
// defaults.
relay::RelayState paired_state() {
    relay::RelayState state;
    state.devices = {{"d1", "Watch", "", true}};
    return state;
}

// Every required step done: the speech model, an answering agent, a paired watch and a capture from it.
struct Done {
    state::Varnel state;
    Inputs inputs;
    // The login item, crash reports and account are left alone on purpose, since they belong to
    // optional steps. Tests copy or change one part of this to see what that part does.
    Done() {
        state.speech = {state::Speech::Ready{"m"}};
        state.threads = {conversation("c1", {from("a1", "watch")})};
        inputs.new_threads = state::NewThreads{"Claude", true};
        inputs.relay = paired_state();
    }
};

TEST(SetupSteps, TheFirstCaptureIsOneThatCameFromADevice) {
    struct Case {
        api::Capture capture;
        bool arrived;
    };
    // An empty device name still counts as a device. Typed captures, those made on the desktop and
    // discarded ones don't, as they don't show that a watch or phone got through.
    const Case cases[] = {
        {from("a1", "watch"), true},
        {from("a2", ""), true},
        {from("a3", "watch", true), false},
        {from("a4", "desktop"), false},
        {from("a5", "watch", false, "discarded"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_capture_arrived({conversation("t", {c.capture})}), c.arrived) << c.capture.id;
    }
    EXPECT_FALSE(first_capture_arrived({}));
}

TEST(SetupSteps, TheAgentStepFollowsWhereNewThreadsGo) {
    struct Case {
        std::optional<state::NewThreads> to;
        Line line;
        bool connect;
    };
    // No value means the target isn't known yet, while a default `NewThreads` means it is known
    // that there is no agent. The connect button goes away only when an agent is there and
    // answers.
    const Case cases[] = {
        {std::nullopt, {"Checking where captures go\u2026", State::not_yet}, true},
        {state::NewThreads{},
         {"No agent connected yet. Captures are saved until one is.", State::not_yet},
         true},
        {state::NewThreads{"Claude", true}, {"Captures go to Claude.", State::done}, false},
        {state::NewThreads{"Hermes", false},
         {"Captures go to Hermes, which isn't answering right now.", State::needs_attention},
         true},
    };
    for (const auto& c : cases) {
        // Everything but the target is left at its default, so the agent line can't depend on the
        // other steps.
        const Steps steps = build(state::Varnel{}, {.new_threads = c.to});
        EXPECT_EQ(steps.agent, c.line);
        EXPECT_EQ(steps.connect_agent, c.connect) << c.line.detail;
    }
}

TEST(SetupSteps, DoneNeedsEveryRequiredStepAndNoOptionalOne) {
    const Done all;
    EXPECT_TRUE(build(all.state, all.inputs).done);
    // Each required step undone in turn holds the card open.
    Done speech;
    speech.state.speech = {state::Speech::Loading{}};
    Done agent;
    agent.inputs.new_threads = state::NewThreads{"Claude", false};
    Done pair;
    // A relay state that is present but lists no devices, which must count as unpaired.
    pair.inputs.relay = relay::RelayState{};
    Done typed;
    // Typed, the same capture no longer counts as the first one to arrive, though the thread isn't
    // empty.
    typed.state.threads = {conversation("c1", {from("a1", "watch", true)})};
    for (const Done* undone : {&speech, &agent, &pair, &typed}) {
        EXPECT_FALSE(build(undone->state, undone->inputs).done);
    }
    // The optional steps never do: the relay off, the crash reports unasked, the login item waiting.
    Done optional = all;
    // This status puts the background line in `needs_attention`, and even that must not hold the
    // card open.
    optional.inputs.login_item = prefs::login_item::Status::requires_approval;
    const Steps steps = build(optional.state, optional.inputs);
    EXPECT_TRUE(steps.done);
    EXPECT_TRUE(steps.login_items_button);
    EXPECT_TRUE(steps.sign_in);
    EXPECT_TRUE(steps.crash_report_buttons);
}

TEST(SetupSteps, TheExtrasFollowTheirLines) {
    // Before the agent publishes: off, idle, no devices.
    const Steps first = build(state::Varnel{}, {});
    EXPECT_EQ(first.speech.detail, "Checking\u2026");
    EXPECT_TRUE(first.speech_note);
    EXPECT_FALSE(first.background);
    EXPECT_FALSE(first.login_items_button);
    EXPECT_EQ(first.pair.state, State::not_yet);
    EXPECT_TRUE(first.local_network_note);
    EXPECT_EQ(first.relay.state, State::optional);
    EXPECT_TRUE(first.sign_in);
    EXPECT_FALSE(first.open_account);
    EXPECT_FALSE(first.paired);

    Done all;
    all.inputs.crash_reports_asked = true;
    all.inputs.crash_reports_auto = true;
    all.inputs.login_item = prefs::login_item::Status::enabled;
    const Steps done = build(all.state, all.inputs);
    // The notes beside the speech and pairing steps disappear once those steps are done, and the
    // crash report buttons once the question was answered.
    EXPECT_FALSE(done.speech_note);
    EXPECT_FALSE(done.local_network_note);
    EXPECT_FALSE(done.crash_report_buttons);
    EXPECT_EQ(done.crash_reports.state, State::done);
    // `background` is optional and dereferenced next, so the test must stop here if it is empty.
    ASSERT_TRUE(done.background);
    EXPECT_EQ(done.background->state, State::done);
    EXPECT_FALSE(done.login_items_button);

    // "Open account page" only for a stored account whose plan is inactive, and with a page to open.
    Inputs account{.account = SignedIn{"a@b.c"}, .account_page = "https://varnel.app/account/"};
    // The same error text that `relay_line` takes for an inactive plan. The three variants below
    // each change one condition of this working case.
    account.relay = relay::RelayState{.status = {relay::Status::Error{"The relay account isn't active"}}};
    EXPECT_EQ(build(state::Varnel{}, account).open_account, "https://varnel.app/account/");
    EXPECT_FALSE(build(state::Varnel{}, account).sign_in);
    Inputs no_page = account;
    no_page.account_page.reset();
    EXPECT_FALSE(build(state::Varnel{}, no_page).open_account);
    Inputs signed_out = account;
    // Signed out, the relay line still speaks of the missing plan, but the button needs a stored
    // account.
    signed_out.account.reset();
    EXPECT_FALSE(build(state::Varnel{}, signed_out).open_account);
    Inputs other_error = account;
    other_error.relay->status = {relay::Status::Error{"timed out"}};
    EXPECT_FALSE(build(state::Varnel{}, other_error).open_account);
}

TEST(SetupSteps, WhenTheCardShowsAndClosesItself) {
    // The card needs `setup_open`, no new thread being composed and no thread selected. The flag
    // stays set throughout, so the card is covered rather than closed, and comes back when the
    // composer does not hide it.
    state::Varnel state;
    state.setup_open = true;
    EXPECT_TRUE(on_screen(state));
    state.composing_new = true;
    EXPECT_FALSE(on_screen(state));
    state.composing_new = false;
    state.selected = "c1";
    EXPECT_FALSE(on_screen(state));

    Steps done;
    done.done = true;
    struct Case {
        bool requested;
        bool hidden;
        bool closes;
    };
    // A finished card closes unless it was both requested and hidden; either one alone doesn't
    // keep it.
    const Case cases[] = {
        {false, false, true}, {false, true, true}, {true, false, true}, {true, true, false}};
    for (const auto& c : cases) {
        state::Varnel s;
        s.setup_open = true;
        s.setup_requested = c.requested;
        EXPECT_EQ(closes_itself(s, done, c.hidden), c.closes) << c.requested << c.hidden;
        // Unfinished steps keep the card open in all four combinations.
        EXPECT_FALSE(closes_itself(s, Steps{}, c.hidden));
    }
}

TEST(SetupSteps, TheWatchAsksTheLoginItemEveryThirdRoundAndChecksForTwentySeconds) {
    const state::Moment t0{};
    Watch watch{.started = t0};
    std::vector<bool> asked;
    for (int i = 0; i < 7; ++i) {
        // Each call moves the count on, so rounds 0, 3 and 6 ask and the ones between don't.
        asked.push_back(watch.next_round());
    }
    EXPECT_EQ(asked, (std::vector<bool>{true, false, false, true, false, false, true}));

    const state::Speech unreachable{state::Speech::Unreachable{"refused"}};
    // Until a first answer, an unreachable server is shown as "checking"; the limit itself is
    // already outside, so 19 s hides the failure and 20 s shows it.
    EXPECT_EQ(watch.shown(unreachable, t0 + 19s), state::Speech{state::Speech::Checking{}});
    EXPECT_EQ(watch.shown(unreachable, t0 + 20s), unreachable);
    // A fresh `Watch`, because the answer it is about to see is remembered. `Loading` counts as an
    // answer, so this call must come before the failure at 2 s, which would otherwise still show
    // as checking.
    Watch answered{.started = t0};
    EXPECT_EQ(answered.shown({state::Speech::Loading{}}, t0 + 1s), state::Speech{state::Speech::Loading{}});
    // Once the server answered, a failure shows as one, even early.
    EXPECT_EQ(answered.shown(unreachable, t0 + 2s), unreachable);
}

} // namespace
} // namespace varnel_desktop::view::model::setup
