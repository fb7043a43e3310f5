// The echo test agent: its replies, its steps and the phrases that change how a turn goes.

#include "server/credit/credit.hpp"
#include "server/destinations/echo.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace {

namespace asio = boost::asio;
namespace traits = varnel_server::traits;
namespace turn_progress = varnel_server::turn_progress;
using varnel_server::destinations::Echo;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What a turn reported through its hooks.
struct Seen {
    // A count and not a flag, so that a second hand-off in one turn would show.
    int handed_off = 0;
    std::vector<turn_progress::Progress> progress;
    // Runs in step with progress: entry 1 here is the time of step 1 there.
    std::vector<Clock::duration> progress_at; // since the turn began
    // Stays null when the turn offers no handle. Sharing ownership keeps the handle usable after
    // the turn has ended.
    std::shared_ptr<traits::Run> run;
};

// The hooks write to seen by reference, so it has to outlive the turn. No message in these tests
// asks for approval, so that hook is left empty.
traits::Hooks hooks_for(Seen& seen, Clock::time_point begun) {
    return traits::Hooks{
        .handed_off = [&seen] { ++seen.handed_off; },
        .progress =
            [&seen, begun](turn_progress::Progress p) {
                seen.progress.push_back(std::move(p));
                seen.progress_at.push_back(Clock::now() - begun);
            },
        .started = [&seen](std::shared_ptr<traits::Run> run) { seen.run = std::move(run); },
        .approval = {},
    };
}

// Suspends the coroutine and leaves the thread free. A blocking sleep would hold up the turn too,
// since both share one thread.
traits::Awaitable<void> sleep(milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// Runs one turn of `echo` to its end, with `meanwhile` running beside it on the same thread.
struct Turn {
    // An error until the turn's own outcome replaces it.
    traits::Outcome<traits::Dispatched> result = std::unexpected(std::string("not run"));
    Seen seen;
    Clock::duration took{};
};

// Neither coroutine runs before io.run, which returns when both have finished. The time in took
// therefore covers the longer of the two, and a slow meanwhile would stretch it.
Turn run_turn(Echo& echo, std::string message, std::function<traits::Awaitable<void>(Seen&)> meanwhile = {}) {
    asio::io_context io;
    Turn turn;
    // Taken before the turn is spawned, so that took and the times in progress_at count from the
    // same moment.
    const auto begun = Clock::now();
    auto done = asio::co_spawn(io,
                               echo.dispatch("t1", std::move(message), std::nullopt, {.device = "desk"},
                                             hooks_for(turn.seen, begun)),
                               asio::use_future);
    if (meanwhile) {
        asio::co_spawn(io, meanwhile(turn.seen), asio::detached);
    }
    io.run();
    turn.took = Clock::now() - begun;
    turn.result = done.get();
    return turn;
}

// Steering from inside a coroutine; the source is a named value, since a braced temporary that lives across a
// suspension is destroyed twice by this compiler.
traits::Awaitable<traits::Outcome<bool>> steer_in(traits::Run& run, std::string text) {
    const traits::Source source{.device = "desk"};
    co_return co_await run.steer(std::move(text), source);
}

// Steers from outside a coroutine, on an io_context of its own, so it works after the context that
// ran the turn has gone.
traits::Outcome<bool> steer(traits::Run& run, std::string text) {
    asio::io_context io;
    auto answer = asio::co_spawn(io, run.steer(std::move(text), {}), asio::use_future);
    io.run();
    return answer.get();
}

} // namespace

TEST(EchoAgent, ReadsTheTextBackAtOnceWithItsSteps) {
    Echo echo(std::chrono::nanoseconds::zero());
    EXPECT_EQ(echo.id(), "echo");
    const auto turn = run_turn(echo, "Hello there. And more\nsecond line");
    ASSERT_TRUE(turn.result) << turn.result.error();
    EXPECT_EQ(turn.result->reply, "echo: Hello there. And more\nsecond line");
    // The compact form is the first line, read as a "Watch:" line.
    EXPECT_EQ(turn.result->compact_reply, "echo: Hello there. And more");
    // The reference is built from the turn's id, "t1" in run_turn.
    EXPECT_EQ(turn.result->destination_ref, "echo_t1");
    EXPECT_EQ(turn.result->resolved_model, std::nullopt);
    EXPECT_EQ(turn.seen.handed_off, 1);
    EXPECT_EQ(turn.seen.run, nullptr) << "an instant turn cannot be steered";
    const std::vector<turn_progress::Progress> steps{
        turn_progress::ToolStarted{"echo", "echo: reading it back"},
        turn_progress::ToolFinished{"echo", false},
        turn_progress::Text{"echo: Hello there. And more\nsecond line"},
    };
    EXPECT_EQ(turn.seen.progress, steps);
}

TEST(EchoAgent, PretendingToBeOutOfCreditFailsInAnyCaseWithoutSteps) {
    Echo echo(std::chrono::seconds(60)); // a turn that waited for it would run far past the check below
    // The second text shows that the phrase may stand in the middle of a message and in other
    // capitals.
    for (const std::string text :
         {"pretend you're out of credit", "Now PRETEND You're Out Of Credit, please"}) {
        const auto turn = run_turn(echo, text);
        ASSERT_FALSE(turn.result) << text;
        EXPECT_EQ(turn.result.error(), "echo: HTTP 402 Payment Required (pretend)");
        // Ties the pretended error to the real recogniser: "HTTP 402" and "Payment Required" are
        // both forms it accepts, so new wording here has to keep one of them.
        EXPECT_TRUE(varnel_server::credit::out_of_credit(turn.result.error())) << "recognised as such";
        EXPECT_EQ(turn.seen.handed_off, 1);
        EXPECT_TRUE(turn.seen.progress.empty());
        EXPECT_LT(turn.took, std::chrono::seconds(30)) << "the delay does not apply";
    }
}

TEST(EchoAgent, TheDelayIsSplitAroundTheReplyAndSteersCountUntilItIsComposed) {
    // Half of 3001 ms is 1500.5 ms. The expected value keeps that half millisecond, which whole
    // milliseconds would drop.
    EXPECT_EQ(Echo::with_delay_ms(3001)->delay() / 2, std::chrono::nanoseconds(1'500'500'000));

    // Each half is 300 ms. The first two steers come at about 50 ms, inside the first half; the
    // last comes at about 450 ms, after the reply is composed but before the turn ends at 600 ms.
    Echo echo(milliseconds(600));
    // Starts as an error so that the check for false below fails if the late steer was never made.
    traits::Outcome<bool> late = std::unexpected(std::string("not asked"));
    const auto turn = run_turn(echo, "hello", [&](Seen& seen) -> traits::Awaitable<void> {
        co_await sleep(milliseconds(50));
        // EXPECT and not ASSERT, because ASSERT expands to a plain return, which a coroutine may
        // not contain.
        EXPECT_TRUE(seen.run);
        EXPECT_EQ(co_await steer_in(*seen.run, "first"), traits::Outcome<bool>(true));
        EXPECT_EQ(co_await steer_in(*seen.run, "second"), traits::Outcome<bool>(true));
        co_await sleep(milliseconds(400)); // the reply is composed by now
        late = co_await steer_in(*seen.run, "too late");
    });
    ASSERT_TRUE(turn.result) << turn.result.error();
    // Steers are added in the order they came, one line each, and do not reach the compact reply.
    EXPECT_EQ(turn.result->reply, "echo: hello\necho: first\necho: second");
    EXPECT_EQ(turn.result->compact_reply, "echo: hello");
    EXPECT_EQ(late, traits::Outcome<bool>(false));
    // The steps of the reply come after the first half; the turn ends after the second.
    ASSERT_EQ(turn.seen.progress.size(), 3u);
    // Only lower bounds are checked, because a timer may fire late on a busy machine but not
    // early.
    EXPECT_GE(turn.seen.progress_at[1], milliseconds(300));
    EXPECT_GE(turn.took, milliseconds(600));
}

TEST(EchoAgent, ThinkingItOverEndsWithTheFirstSteer) {
    Echo echo(std::chrono::nanoseconds::zero());
    // The delay is zero, so it is the phrase that makes the turn wait and offer a handle to steer.
    const auto turn = run_turn(echo, "Think it over", [&](Seen& seen) -> traits::Awaitable<void> {
        co_await sleep(milliseconds(50));
        // Both are taken before the turn looks again.
        EXPECT_EQ(co_await steer_in(*seen.run, "one"), traits::Outcome<bool>(true));
        EXPECT_EQ(co_await steer_in(*seen.run, "two"), traits::Outcome<bool>(true));
    });
    ASSERT_TRUE(turn.result) << turn.result.error();
    EXPECT_EQ(turn.result->reply, "echo: Think it over\necho: one\necho: two");
    // Far above the 50 ms at which the steers come, so a slow machine passes while a turn that sat
    // on after them does not.
    EXPECT_LT(turn.took, std::chrono::seconds(10));
    // Once the turn is over a steer is turned down with false, which is an answer and not an
    // error.
    EXPECT_EQ(steer(*turn.seen.run, "after"), traits::Outcome<bool>(false));
}

TEST(EchoAgent, AStopDuringTheWaitCancelsTheTurnAndAfterItChangesNothing) {
    Echo echo(std::chrono::nanoseconds::zero());
    const auto stopped = run_turn(echo, "think it over", [&](Seen& seen) -> traits::Awaitable<void> {
        co_await sleep(milliseconds(30));
        EXPECT_TRUE(co_await seen.run->stop());
        // The stop takes effect at once for steering: the very next steer is refused, though the
        // turn has not yet reported its end.
        EXPECT_EQ(co_await steer_in(*seen.run, "after the stop"), traits::Outcome<bool>(false));
    });
    ASSERT_FALSE(stopped.result);
    // A cancelled turn ends as an error with this text, not as an empty reply.
    EXPECT_EQ(stopped.result.error(), "turn cancelled");
    EXPECT_LT(stopped.took, std::chrono::seconds(10));

    // The halves are 150 ms each, so the stop at about 220 ms falls in the second one, when the
    // reply is already composed.
    Echo slow(milliseconds(300));
    const auto finished = run_turn(slow, "hello", [&](Seen& seen) -> traits::Awaitable<void> {
        co_await sleep(milliseconds(220)); // past the first half
        // The stop is still accepted here, so its true result does not by itself mean that the
        // turn was cancelled.
        EXPECT_TRUE(co_await seen.run->stop());
    });
    ASSERT_TRUE(finished.result) << finished.result.error();
    EXPECT_EQ(finished.result->reply, "echo: hello");
}
