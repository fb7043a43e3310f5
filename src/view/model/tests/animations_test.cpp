/*
 * Checks the easing curve and the keyed animations, with a hand-moved clock in place of real
 * waiting. A key starts when progress is first asked for, and later calls measure from that
 * moment. Finished keys are remembered until keep is called without them.
 */
#include "view/model/sidebar/animations.hpp"

#include <gtest/gtest.h>

namespace varnel_desktop::view::model::sidebar {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct HandClock {
    Animations::Clock::time_point now{};
    // The returned function points back to this clock, so the clock must outlive the Animations
    // using it; the tests declare it first.
    std::function<Animations::Clock::time_point()> function() {
        return [this] { return now; };
    }
};

TEST(Animations, EaseInAndOut) {
    EXPECT_DOUBLE_EQ(ease_in_out(0), 0);
    // Two squares joined at the middle: 2 × 0.25² = 0.125, and mirrored, 1 − 2 × 0.25² = 0.875.
    // Input outside 0 to 1 is clamped.
    EXPECT_DOUBLE_EQ(ease_in_out(0.25), 0.125);
    EXPECT_DOUBLE_EQ(ease_in_out(0.5), 0.5);
    EXPECT_DOUBLE_EQ(ease_in_out(0.75), 0.875);
    EXPECT_DOUBLE_EQ(ease_in_out(1), 1);
    EXPECT_DOUBLE_EQ(ease_in_out(-1), 0);
    EXPECT_DOUBLE_EQ(ease_in_out(2), 1);
}

TEST(Animations, AKeyRunsItsDurationOnceFromTheFirstTimeItIsAskedFor) {
    HandClock clock;
    Animations animations(clock.function());
    EXPECT_FALSE(animations.running());
    EXPECT_DOUBLE_EQ(animations.progress("left-1", 300ms), 0);
    EXPECT_TRUE(animations.running());
    clock.now += 75ms;
    // 75 of 300 ms is 0.25, which the curve turns into 0.125.
    EXPECT_DOUBLE_EQ(animations.progress("left-1", 300ms), 0.125);
    clock.now += 75ms;
    EXPECT_DOUBLE_EQ(animations.progress("left-1", 300ms), 0.5);
    EXPECT_DOUBLE_EQ(animations.progress("leave-t1", 280ms), 0); // another key starts on its own
    clock.now += 150ms;
    EXPECT_DOUBLE_EQ(animations.progress("left-1", 300ms), 1);
    EXPECT_TRUE(animations.running()); // the leaving row is still going
    // The leaving row began 150 ms before this step, so 150 + 130 reaches its 280 ms.
    clock.now += 130ms;
    EXPECT_DOUBLE_EQ(animations.progress("leave-t1", 280ms), 1);
    EXPECT_FALSE(animations.running());
    clock.now += 1h;
    EXPECT_DOUBLE_EQ(animations.progress("left-1", 300ms), 1); // finished keys stay finished
}

TEST(Animations, AKeyForgottenAfterARenderStartsAgain) {
    HandClock clock;
    Animations animations(clock.function());
    (void)animations.progress("left-1", 300ms);
    (void)animations.progress("leave-t1", 280ms);
    clock.now += 300ms;
    // Keys not listed are dropped, even finished ones.
    animations.keep({"leave-t1"});
    EXPECT_DOUBLE_EQ(animations.progress("left-1", 300ms), 0);
    EXPECT_DOUBLE_EQ(animations.progress("leave-t1", 280ms), 1);
}

TEST(Animations, OffEveryAnimationIsAtItsEnd) {
    HandClock clock;
    Animations animations(clock.function());
    animations.set_enabled(false);
    EXPECT_DOUBLE_EQ(animations.progress("left-1", 300ms), 1);
    EXPECT_FALSE(animations.running());
    EXPECT_DOUBLE_EQ(animations.progress("zero", 0ms), 1);
}

} // namespace
} // namespace varnel_desktop::view::model::sidebar
