// The keep-awake task on a runtime of its own, fed through a policy watch as the agent feeds it: a pass at
// once, a policy change acted on at once, a change of the power source at the next tick, and the end when the
// watch is closed, letting go of the hold without a line.

#include "agent/awake/awake.hpp"
#include "agent/tests/awake_fake.hpp"
#include "tests/support/eventually.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace awake = varnel_desktop::agent::awake;
using awake_test::FakeSystem;
using varnel::async::Watch;
using varnel_test::eventually;
using Policy = varnel_desktop::prefs::KeepAwake;

class AwakeTask : public ::testing::Test {
protected:
    // Starts the task with this policy and tick; it runs on its own thread until the watch is closed.
    void start(Policy policy, std::chrono::milliseconds tick) {
        policy_.set(policy);
        asio::co_spawn(io_, awake::run(policy_, system_.layers(tick)), asio::detached);
        runner_ = std::thread([this] { io_.run(); });
    }

    // Closes the watch and waits for the task to end.
    void end() {
        policy_.close();
        runner_.join();
    }

    ~AwakeTask() override {
        if (runner_.joinable()) {
            end();
        }
    }

    bool logged(std::string_view line) const {
        const auto log = system_.log();
        return std::ranges::find(log, line) != log.end();
    }

    FakeSystem system_;
    Watch<Policy> policy_{Policy::never};
    asio::io_context io_;
    std::thread runner_;
};

TEST_F(AwakeTask, TheFirstPassRunsAtOnceAndThenStaysQuietWhileNothingChanges) {
    start(Policy::on_ac, std::chrono::milliseconds(5));
    ASSERT_TRUE(eventually([&] { return system_.holds() == 1; }));
    // Five ticks later: still the one hold and the one line.
    ASSERT_TRUE(eventually([&] { return system_.looks() >= 6; }));
    end();
    EXPECT_EQ(system_.takes(), 1);
    EXPECT_EQ(system_.log(), std::vector<std::string>{"awake: keeping the computer awake (on power)"});
}

TEST_F(AwakeTask, APolicyChangeIsActedOnAtOnceWithoutWaitingForTheTick) {
    start(Policy::never, std::chrono::hours(1));
    policy_.set(Policy::always);
    ASSERT_TRUE(eventually([&] { return system_.holds() == 1; }));
    policy_.set(Policy::never);
    ASSERT_TRUE(eventually([&] { return system_.holds() == 0; }));
    EXPECT_TRUE(logged("awake: letting the computer sleep (on power)"));
}

TEST_F(AwakeTask, ThePowerSourceIsLookedAtAgainAtEveryTick) {
    start(Policy::on_ac, std::chrono::milliseconds(20));
    ASSERT_TRUE(eventually([&] { return system_.holds() == 1; }));
    system_.plug(false);
    ASSERT_TRUE(eventually([&] { return system_.holds() == 0; }));
    EXPECT_TRUE(logged("awake: letting the computer sleep (on battery)"));
    system_.plug(true);
    ASSERT_TRUE(eventually([&] { return system_.holds() == 1; }));
    EXPECT_EQ(system_.takes(), 2);
}

TEST_F(AwakeTask, ClosingTheWatchEndsTheTaskAndLetsGoWithoutALine) {
    start(Policy::always, std::chrono::hours(1));
    ASSERT_TRUE(eventually([&] { return system_.holds() == 1; }));
    end(); // returns only once the task has ended and the runtime has run out of work
    EXPECT_EQ(system_.holds(), 0);
    EXPECT_EQ(system_.log(), std::vector<std::string>{"awake: keeping the computer awake (on power)"});
}

} // namespace
