/*
 * Checks the functions that bring a Varnel state up to date around a render and work out what to
 * draw from it. sync changes the state to fit the selection and returns the work that is due,
 * while the sidebar functions share the slide's start and the stored widths. Time is passed in as
 * offsets from t0, so slides are tested without waiting.
 */
#include "fixtures.hpp"
#include "view/model/state/render_steps.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::state {
namespace {

using namespace std::chrono_literals;
using testing::capture;
using testing::conversation;

const Instant t0{};

api::Capture sent(std::string id, std::string reply_status, std::optional<bool> read = false) {
    api::Capture c = capture(std::move(id), std::move(reply_status));
    c.destination = "echo";
    c.reply_read = read;
    return c;
}

// The baseline in which replies can be marked read: live, "A" listed and selected, settings
// closed. Tests change it from here.
Varnel live_with(std::vector<api::Capture> captures) {
    Varnel state;
    state.status = {Connection::State::Live, {}};
    state.threads = {conversation("A", std::move(captures)), conversation("B")};
    state.selected = "A";
    return state;
}

TEST(RenderSteps, MarksTheOpenThreadsFinishedRepliesReadOnce) {
    // Only "a1" is both finished and successful, so the failed and pending replies stay out. The
    // second sync gets nothing because the first left its mark in the state.
    Varnel state = live_with({sent("a1", "done"), sent("a2", "failed"), sent("a3", "pending")});
    const Due first = sync(state);
    ASSERT_TRUE(first.read);
    EXPECT_EQ(first.read->conversation_id, "A");
    EXPECT_EQ(first.read->capture_ids, (std::vector<std::string>{"a1"}));
    EXPECT_EQ(sync(state), Due{});
}

TEST(RenderSteps, NothingIsMarkedUnlessLiveWithAListedThreadOpenAndSettingsClosed) {
    struct Case {
        const char* name;
        Connection status;
        std::optional<std::string> selected;
        bool settings_open;
    };
    // Each case breaks one condition of the baseline; a default Connection counts as not live.
    const std::vector<Case> cases{
        {"connecting", {}, "A", false},
        {"offline", {Connection::State::Offline, {.text = "gone"}}, "A", false},
        {"no thread open", {Connection::State::Live, {}}, std::nullopt, false},
        {"an unlisted id", {Connection::State::Live, {}}, "Z", false},
        {"settings open", {Connection::State::Live, {}}, "A", true},
    };
    for (const auto& c : cases) {
        Varnel state = live_with({sent("a1", "done"), sent("a2", "failed")});
        state.status = c.status;
        state.selected = c.selected;
        state.settings_open = c.settings_open;
        EXPECT_EQ(sync(state), Due{}) << c.name;
    }
}

TEST(RenderSteps, BringsTheFieldsInLineWithTheSelection) {
    Varnel state = live_with({});
    state.composing_new = true;
    state.setup_open = true;
    state.setup_requested = true;
    state.handoff_for = "B";
    (void)sync(state);
    EXPECT_FALSE(state.composing_new); // the new thread has arrived
    EXPECT_FALSE(state.setup_open);
    EXPECT_FALSE(state.setup_requested);
    EXPECT_EQ(state.handoff_for, std::nullopt);
    EXPECT_EQ(state.left_thread.current, "A");

    state.selected = "B";
    (void)sync(state);
    EXPECT_EQ(state.left_thread.left, "A");

    // With no thread selected, sync leaves the setup card open.
    Varnel setup;
    setup.setup_open = true;
    (void)sync(setup);
    EXPECT_TRUE(setup.setup_open);
}

TEST(RenderSteps, TheSidebarSlidesIn280msEasedAndTurnsBackFromWhereItIs) {
    Varnel state;
    state.sidebar_width = 450;
    toggle_sidebar(state, t0, 450.0F);
    EXPECT_TRUE(state.sidebar_hidden);
    struct Step {
        std::chrono::milliseconds at;
        float f;
    };
    // The values fit a quadratic ease in and out: a quarter of the way, at 70 ms, 1 - 2 * 0.25² =
    // 0.875, and the second half mirrors the first.
    for (const Step& step : {Step{0ms, 1.0F}, Step{70ms, 0.875F}, Step{140ms, 0.5F}, Step{210ms, 0.125F}}) {
        EXPECT_NEAR(sidebar_fraction(state, t0 + step.at), step.f, 1e-4) << step.at.count();
        EXPECT_TRUE(state.sidebar_since);
    }
    // Toggled back halfway: from 0.5 to 1 takes 140 ms.
    toggle_sidebar(state, t0 + 140ms, 999.0F);
    EXPECT_EQ(state.sidebar_width, 450.0F); // a slide was running: the panel was not read
    EXPECT_NEAR(sidebar_fraction(state, t0 + 210ms), 0.75F, 1e-4);
    // Reading the fraction at the end of the slide also clears sidebar_since, so this call must
    // come before the check below.
    EXPECT_EQ(sidebar_fraction(state, t0 + 280ms), 1.0F);
    EXPECT_FALSE(state.sidebar_since);
}

TEST(RenderSteps, HidingReadsThePanelWidthWithinItsLimits) {
    struct Case {
        std::optional<float> panel;
        float stored;
    };
    // Widths are held between 200 and 600. A panel of zero or no width says nothing useful, so the
    // stored 320 stays.
    for (const Case& c : {Case{700.0F, 600.0F}, Case{120.0F, 200.0F}, Case{0.0F, 320.0F},
                          Case{std::nullopt, 320.0F}, Case{410.0F, 410.0F}}) {
        Varnel state;
        state.sidebar_width = 320;
        state.panel_width = 250;
        toggle_sidebar(state, t0, c.panel);
        EXPECT_EQ(state.sidebar_width, c.stored);
        toggle_sidebar(state, t0 + 1s, std::nullopt);
        EXPECT_EQ(state.panel_width, std::nullopt); // shown again: the split takes the width afresh
    }
}

TEST(RenderSteps, TheHeaderInsetAndPaneFollowTheShownWidth) {
    // The inset shrinks as the sidebar widens, 120 - 90 = 30, but not below 24.
    EXPECT_EQ(header_inset(0), 120.0F);
    EXPECT_EQ(header_inset(300), 24.0F);
    EXPECT_EQ(header_inset(90), 30.0F);
    Varnel state;
    state.sidebar_width = 300;
    EXPECT_EQ(sidebar_pane(state, 0.5F), 150.0F);
    EXPECT_EQ(sidebar_pane(state, 1.0F), 300.0F);
    // A set panel_width takes precedence over sidebar_width once the sidebar is fully shown.
    state.panel_width = 420;
    EXPECT_EQ(sidebar_pane(state, 1.0F), 420.0F);
}

TEST(RenderSteps, TheTickerDrawsWhileATurnWorksOrTheSetupCardShowsElseEachMinute) {
    Varnel quiet;
    quiet.threads = {conversation("A", {capture("a1", "done")})};
    EXPECT_FALSE(tick_redraws(quiet, 1));
    EXPECT_TRUE(tick_redraws(quiet, 60));
    Varnel working = quiet;
    // The pending turn is in a thread that isn't selected, and still keeps the ticker drawing.
    working.threads.push_back(conversation("B", {capture("b1", "pending")}));
    EXPECT_TRUE(tick_redraws(working, 7));
    Varnel setup = quiet;
    setup.setup_open = true;
    EXPECT_TRUE(tick_redraws(setup, 7));
    // setup_open is still true, but a selected thread hides the card, so second 7 draws nothing.
    setup.selected = "A";
    EXPECT_FALSE(tick_redraws(setup, 7));
}

} // namespace
} // namespace varnel_desktop::view::model::state
