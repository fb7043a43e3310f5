// One keep-awake pass at a time, on a system in the test's hands: the hold taken and let go as the policy and
// the power source say, the lines that say so, a refusal that is tried again, and the line after a sleep.

#include "agent/awake/keeper.hpp"
#include "agent/tests/awake_fake.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>
#include <time.h>

namespace {

using awake_test::FakeSystem;
using varnel_desktop::agent::awake::Keeper;
using Policy = varnel_desktop::prefs::KeepAwake;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Makes strings of the literals, so that a case's expected lines compare directly with
// `FakeSystem::log()`.
std::vector<std::string> lines(std::initializer_list<const char*> texts) {
    return {texts.begin(), texts.end()};
}

// Each case has a fresh system and keeper and makes a single pass, so the result depends on the
// policy and the power source alone. An empty log means that the pass must also be silent: `on_ac`
// on battery takes no hold and says nothing.
TEST(AwakeKeeper, FromNotHoldingTheHoldIsTakenAsThePolicyAndThePowerSourceSay) {
    struct Case {
        Policy policy;
        bool mains;
        bool held;
        std::vector<std::string> log;
    };
    const std::vector<Case> cases = {
        {Policy::on_ac, true, true, lines({"awake: keeping the computer awake (on power)"})},
        {Policy::on_ac, false, false, {}},
        {Policy::always, true, true, lines({"awake: keeping the computer awake (on power)"})},
        {Policy::always, false, true, lines({"awake: keeping the computer awake (on battery)"})},
        {Policy::never, true, false, {}},
        {Policy::never, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(varnel_desktop::prefs::to_string(c.policy)) +
                     (c.mains ? " on mains" : " on battery"));
        FakeSystem system;
        // The power source is set before the pass, because the fake starts on mains.
        system.plug(c.mains);
        Keeper keeper(system.layers());
        keeper.pass(c.policy);
        EXPECT_EQ(keeper.holding(), c.held);
        // `holding()` is the keeper's own word, while `holds()` counts the hold objects alive in
        // the fake. Both must agree.
        EXPECT_EQ(system.holds(), c.held ? 1 : 0);
        EXPECT_EQ(system.log(), c.log);
    }
}

// Each case starts from a hold taken under `always` on mains, then changes both the policy and the
// power source before one more pass. The line of a release names the power source and not the
// policy: `never` on mains still says `(on power)`.
TEST(AwakeKeeper, WhileHoldingTheHoldIsLetGoOnlyWhenNoLongerWanted) {
    struct Case {
        Policy policy;
        bool mains;
        bool held;
        std::vector<std::string> log; // after the line of the first take
    };
    const std::vector<Case> cases = {
        {Policy::on_ac, true, true, {}},
        {Policy::on_ac, false, false, lines({"awake: letting the computer sleep (on battery)"})},
        {Policy::always, false, true, {}},
        {Policy::never, true, false, lines({"awake: letting the computer sleep (on power)"})},
        {Policy::never, false, false, lines({"awake: letting the computer sleep (on battery)"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(varnel_desktop::prefs::to_string(c.policy)) +
                     (c.mains ? " on mains" : " on battery"));
        FakeSystem system;
        Keeper keeper(system.layers());
        keeper.pass(Policy::always);
        ASSERT_EQ(system.holds(), 1);
        system.plug(c.mains);
        // Both clocks move on by the same 10 s, so the second pass sees no gap and adds no line
        // about a sleep.
        system.pass_time(seconds(10));
        keeper.pass(c.policy);
        EXPECT_EQ(system.holds(), c.held ? 1 : 0);
        auto log = system.log();
        // The first line belongs to the take that set the case up, so only what the second pass
        // logged is compared.
        log.erase(log.begin());
        EXPECT_EQ(log, c.log);
        // One take in all shows that a hold still wanted is kept as it is, not let go and taken
        // afresh.
        EXPECT_EQ(system.takes(), 1);
    }
}

TEST(AwakeKeeper, TheChargerPulledAndPluggedInAgainUnderOnAc) {
    FakeSystem system;
    Keeper keeper(system.layers());
    // Passes 1, 3 and 5 change something: take, let go, take. Passes 2 and 4 find the state
    // already right and add nothing, which gives three lines, two takes and one hold at the end.
    for (const bool mains : {true, true, false, false, true}) {
        system.plug(mains);
        keeper.pass(Policy::on_ac);
        system.pass_time(seconds(10));
    }
    EXPECT_EQ(system.log(), lines({"awake: keeping the computer awake (on power)",
                                   "awake: letting the computer sleep (on battery)",
                                   "awake: keeping the computer awake (on power)"}));
    EXPECT_EQ(system.holds(), 1);
    EXPECT_EQ(system.takes(), 2);
}

// The fake counts a take before it refuses it, so `takes()` is the number of attempts: three
// passes, three attempts and three equal lines, with no hold ever made.
TEST(AwakeKeeper, ARefusedHoldIsTriedAndLoggedAgainEveryPassAndNothingIsLetGo) {
    FakeSystem system;
    system.refuse(true);
    Keeper keeper(system.layers());
    for (int i = 0; i < 3; ++i) {
        keeper.pass(Policy::on_ac);
        system.pass_time(seconds(10));
    }
    const std::string failed = "awake: couldn't keep the computer awake: " + std::string(FakeSystem::refusal);
    EXPECT_EQ(system.log(), (std::vector{failed, failed, failed}));
    EXPECT_EQ(system.takes(), 3);
    EXPECT_FALSE(keeper.holding());

    // Refused under a policy that then stops wanting it: still nothing to let go, and no line.
    keeper.pass(Policy::never);
    EXPECT_EQ(system.log().size(), 3U);
}

TEST(AwakeKeeper, DroppingTheKeeperLetsGoWithoutALine) {
    FakeSystem system;
    {
        // The inner scope ends the keeper while the system lives on, so the count and the log can
        // still be read. The one line left is that of the take.
        Keeper keeper(system.layers());
        keeper.pass(Policy::always);
        ASSERT_EQ(system.holds(), 1);
    }
    EXPECT_EQ(system.holds(), 0);
    EXPECT_EQ(system.log().size(), 1U);
}

// A sleep is told from how far the wall clock ran ahead of the monotonic one between two passes.
// The limit is strict: a gap of exactly 5 s is silent, 5.4 s is logged.
TEST(AwakeKeeper, AGapBetweenTheClocksOfMoreThanFiveSecondsIsLoggedAsASleep) {
    // The expected lines hold local times, while the fake's wall clock starts at 09:00:00 UTC.
    // `tzset` makes the C library take up the changed zone.
    const varnel_test::ScopedEnv utc("TZ", "UTC");
    ::tzset();
    struct Case {
        std::string name;
        std::function<void(FakeSystem&)> between; // the passes are 10 s apart otherwise
        std::optional<std::string> line;
    };
    // In the night case the monotonic clock moves 10 s and the wall clock 10 s + 8 h 3 s. The gap
    // is 28803 s, and the sleep is placed at the end of the interval: it ends at the present
    // 17:00:13 and starts 28803 s earlier, at 09:00:10.
    const std::vector<Case> cases = {
        {"no sleep", [](FakeSystem& s) { s.pass_time(seconds(10)); }, std::nullopt},
        {"exactly five seconds", [](FakeSystem& s) { s.pass_time(seconds(10), seconds(5)); }, std::nullopt},
        {"five and a bit", [](FakeSystem& s) { s.pass_time(seconds(10), milliseconds(5400)); },
         "awake: the computer slept for 5s, from about 09:00:10 to 09:00:15"},
        {"a night", [](FakeSystem& s) { s.pass_time(seconds(10), std::chrono::hours(8) + seconds(3)); },
         "awake: the computer slept for 28803s, from about 09:00:10 to 17:00:13"},
        {"the wall clock set back",
         [](FakeSystem& s) {
             s.pass_time(seconds(10));
             // This is 33 hours before the fake's starting time, so the wall clock's step is
             // negative while the monotonic one is 10 s. A negative gap is no sleep, as in the
             // next case, where the wall clock gains only 8 s.
             s.set_wall(std::chrono::sys_days(std::chrono::year(2026) / 3 / 9));
         },
         std::nullopt},
        {"the wall clock slower than the monotonic one",
         [](FakeSystem& s) { s.pass_time(seconds(10), -seconds(2)); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem system;
        Keeper keeper(system.layers());
        keeper.pass(Policy::never); // at once: the readings of the start, no gap
        c.between(system);
        keeper.pass(Policy::never);
        // The readings of every pass become the previous ones: a gap is told once.
        system.pass_time(seconds(10));
        keeper.pass(Policy::never);
        // Under `never` no hold is taken or let go, so a line about a sleep is the only one the
        // log can contain.
        EXPECT_EQ(system.log(), c.line ? std::vector{*c.line} : std::vector<std::string>{});
    }
}

} // namespace
