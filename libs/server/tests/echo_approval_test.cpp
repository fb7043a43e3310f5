// The echo agent's request for approval: what it asks, and how each way of answering ends its turn.

#include "server/destinations/echo.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace {

namespace asio = boost::asio;
namespace traits = varnel_server::traits;
namespace turn_progress = varnel_server::turn_progress;
namespace wire = varnel_server::wire;
using varnel_server::destinations::Echo;
using Choice = wire::ApprovalChoice;

// One asking turn, answered by `respond` as soon as the agent asks.
struct Asked {
    // Starts as an error so that a turn that never finished cannot pass for a success.
    traits::Outcome<traits::Dispatched> result = std::unexpected(std::string("not run"));
    // Stays empty if the agent never asks, which is why tests check it before looking inside.
    std::optional<traits::ApprovalAsk> ask;
    std::vector<turn_progress::Progress> progress;
    // Holds one entry for each call of answer, in order, and nothing when the approver is dropped
    // unanswered.
    std::vector<traits::Outcome<void>> answers;
};

using Respond = std::function<traits::Awaitable<void>(std::shared_ptr<traits::Approver>, Asked&)>;

// Runs the turn and the responder as two coroutines on one io_context and one thread, so the turn
// can wait for its answer while the responder gives it, and asked needs no lock.
Asked ask_turn(const std::string& text, Respond respond) {
    asio::io_context io;
    Asked asked;
    traits::Hooks hooks{
        .handed_off = [] {},
        .progress = [&asked](turn_progress::Progress p) { asked.progress.push_back(std::move(p)); },
        .started = [](std::shared_ptr<traits::Run>) {},
        .approval =
            [&](traits::ApprovalAsk ask, std::shared_ptr<traits::Approver> approver) {
                asked.ask = std::move(ask);
                // The hook is a plain function and cannot await, so the answer gets a coroutine of
                // its own. That coroutine reads its captures from respond, which has to live until
                // io.run returns; as a parameter of ask_turn it does.
                asio::co_spawn(io, respond(std::move(approver), asked), asio::detached);
            },
    };
    Echo echo(std::chrono::nanoseconds::zero());
    auto done = asio::co_spawn(io, echo.dispatch("t1", text, std::nullopt, {}, hooks), asio::use_future);
    // Has to come before done.get: this same thread drives the turn, so waiting on the future
    // first would block for ever.
    io.run();
    asked.result = done.get();
    return asked;
}

Respond answer_with(Choice choice, std::optional<std::string> message, bool twice = false) {
    // Captures by copy, because the coroutine runs after answer_with has returned and its
    // parameters are gone.
    return [=](std::shared_ptr<traits::Approver> approver, Asked& asked) -> traits::Awaitable<void> {
        asked.answers.push_back(co_await approver->answer(choice, message));
        if (twice) {
            asked.answers.push_back(co_await approver->answer(Choice::once, std::nullopt));
        }
    };
}

} // namespace

TEST(EchoApproval, AsksToRunAScriptWithTheChoicesTheTextAllows) {
    // Nothing in this text limits the answer, so all four choices are offered. The words "only
    // once" in the second turn cut them down to once and deny.
    const auto all = ask_turn("Please ask for approval", answer_with(Choice::session, std::nullopt));
    ASSERT_TRUE(all.ask);
    EXPECT_EQ(all.ask->command, "python3 -c 'print(42)'");
    EXPECT_EQ(all.ask->description, "script execution via -e/-c flag");
    EXPECT_EQ(all.ask->rule_key, "script_execution");
    EXPECT_FALSE(all.ask->flagged);
    EXPECT_EQ(all.ask->choices, (std::vector{Choice::once, Choice::session, Choice::always, Choice::deny}));
    ASSERT_TRUE(all.result) << all.result.error();
    // The answer is added to the reply as a line of its own, while the compact reply keeps just
    // the first line.
    EXPECT_EQ(all.result->reply, "echo: Please ask for approval\necho: approved (session)");
    EXPECT_EQ(all.result->compact_reply, "echo: Please ask for approval");
    // The text about the script is reported while the tool step is still open. The closing text
    // repeats the whole reply, so it can only follow the answer.
    const std::vector<turn_progress::Progress> steps{
        turn_progress::ToolStarted{"echo", "echo: reading it back"},
        turn_progress::Text{"Checking it with a quick script"},
        turn_progress::ToolFinished{"echo", false},
        turn_progress::Text{"echo: Please ask for approval\necho: approved (session)"},
    };
    EXPECT_EQ(all.progress, steps);

    // Upper case shows that the phrase is matched without regard to case, while the reply keeps
    // the user's spelling.
    const auto once = ask_turn("ASK FOR APPROVAL, only once", answer_with(Choice::once, std::nullopt));
    EXPECT_EQ(once.ask->choices, (std::vector{Choice::once, Choice::deny}));
    EXPECT_EQ(once.result->reply, "echo: ASK FOR APPROVAL, only once\necho: approved (once)");
}

TEST(EchoApproval, EachWayOfEndingTheWait) {
    struct Case {
        std::string what;
        Respond respond;
        std::string outcome;
    };
    // The message tells the two denials apart: without one the reply says "denied", with one it
    // says "denied (no answer)".
    const std::vector<Case> cases{
        {"a user's deny", answer_with(Choice::deny, std::nullopt), "denied"},
        {"the time-out's deny", answer_with(Choice::deny, std::string("[Varnel] nobody answered")),
         "denied (no answer)"},
        {"always", answer_with(Choice::always, std::nullopt), "approved (always)"},
        {"dropped unanswered",
         [](std::shared_ptr<traits::Approver> approver, Asked&) -> traits::Awaitable<void> {
             // Lets go of the approver without answering. The turn has to take that as a deny, or
             // it would wait for an answer that can no longer come.
             approver.reset();
             co_return;
         },
         "denied"},
    };
    for (const auto& c : cases) {
        const auto turn = ask_turn("ask for approval", c.respond);
        // A denied request does not fail the turn; the result still holds a reply, and the outcome
        // is its last line.
        ASSERT_TRUE(turn.result) << c.what;
        EXPECT_EQ(turn.result->reply, "echo: ask for approval\necho: " + c.outcome) << c.what;
    }
}

TEST(EchoApproval, OnlyTheFirstAnswerIsTaken) {
    // The third argument makes the responder answer a second time through the same approver.
    const auto turn = ask_turn("ask for approval", answer_with(Choice::once, std::nullopt, true));
    ASSERT_EQ(turn.answers.size(), 2u);
    EXPECT_TRUE(turn.answers[0]);
    ASSERT_FALSE(turn.answers[1]);
    // A late answer gets an error, so whoever gave it learns that it had no effect.
    EXPECT_EQ(turn.answers[1].error(), "it was answered already");
    EXPECT_EQ(turn.result->reply, "echo: ask for approval\necho: approved (once)");
}
