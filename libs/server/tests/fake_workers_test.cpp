// The scripted workers used by the pipeline's tests behave as the worker interfaces promise.

#include "tests/support/fake_workers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

using namespace varnel_test;
namespace asio = boost::asio;

namespace {

// Runs one task to its end on the calling thread and returns its result, or rethrows its exception
// through the future. The restart is needed because a context that ran out of work stays stopped,
// and the next run would return at once.
template <typename T> T run(asio::io_context& io, traits::Awaitable<T> task) {
    auto result = asio::co_spawn(io, std::move(task), asio::use_future);
    io.restart();
    io.run();
    return result.get();
}

} // namespace

TEST(FakeWorkers, DestinationTurnReportsThroughItsHooksAndEndsItsRun) {
    asio::io_context io;
    auto destination = std::make_shared<FakeDestination>("claude");
    destination->ask(traits::ApprovalAsk{.choices = {wire::ApprovalChoice::once}, .command = "ls"});

    int handed_off = 0;
    std::shared_ptr<traits::Run> started;
    std::shared_ptr<traits::Approver> approver;
    traits::Hooks hooks{
        .handed_off = [&] { ++handed_off; },
        .progress = {},
        .started = [&](std::shared_ptr<traits::Run> run) { started = run; },
        .approval = [&](traits::ApprovalAsk, std::shared_ptr<traits::Approver> a) { approver = a; }};

    // The lambda is called in the same expression that runs its task, so the closure and its
    // references live until the coroutine has finished. Storing the task and running it later
    // would leave them dangling.
    const auto dispatched = run(io, [&]() -> traits::Awaitable<traits::Outcome<traits::Dispatched>> {
        traits::Source source{.device = "desk"};
        co_return co_await destination->dispatch("t1", "hi", std::nullopt, source, hooks);
    }());
    ASSERT_TRUE(dispatched);
    EXPECT_EQ(dispatched->reply, "reply to: hi");
    EXPECT_EQ(dispatched->destination_ref, "ref-1");
    EXPECT_EQ(handed_off, 1);
    ASSERT_TRUE(started && approver);

    // The turn is over: steering no longer adds to it; an approver takes one answer only.
    EXPECT_EQ(run(io, started->steer("more", {})), traits::Outcome<bool>(false));
    EXPECT_TRUE(run(io, approver->answer(wire::ApprovalChoice::deny, "late")));
    // The first answer was a denial, and a different choice doesn't replace it.
    EXPECT_EQ(run(io, approver->answer(wire::ApprovalChoice::once, std::nullopt)),
              traits::Outcome<void>(std::unexpected(std::string("it was answered already"))));
    EXPECT_EQ(destination->calls().at(0).source.device, "desk");
}

TEST(FakeWorkers, SttSessionsFollowTheirScripts) {
    asio::io_context io;
    FakeStt stt;
    // The queued script goes to the first session opened; the second finds the queue empty and
    // gets the default, which fails with "no helper".
    stt.queue({.transcript = std::string("first"), .damaged = "lost a piece"});
    stt.set_default({.transcript = std::unexpected(std::string("no helper")), .damaged = std::nullopt});

    std::vector<std::string> partials;
    auto one = stt.session("c1#1", [&](std::string p) { partials.push_back(std::move(p)); });
    auto two = stt.session("c1#2", [](std::string) {});
    const std::uint8_t audio[] = {1, 0, 2, 0};
    one->push(audio);
    // sessions() gives the fake's side of each session in the order they were opened, so the test
    // can speak for the recognizer while one is still running.
    stt.sessions().at(0)->say_partial("fir");

    EXPECT_EQ(run(io, one->end()), traits::Outcome<std::string>("first"));
    one->push(audio); // dropped: the session has ended
    EXPECT_EQ(one->damaged(), "lost a piece");
    EXPECT_EQ(run(io, two->end()), traits::Outcome<std::string>(std::unexpected(std::string("no helper"))));
    // Two pushes of four bytes were made, but only the four from before the end are kept.
    EXPECT_EQ(stt.sessions().at(0)->audio(), std::vector<std::uint8_t>(audio, audio + 4));
    EXPECT_EQ(stt.sessions().at(1)->label, "c1#2");
    EXPECT_EQ(partials, std::vector<std::string>{"fir"});
}
