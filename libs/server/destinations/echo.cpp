/*
 * Provides a test agent that answers with the message it was sent and can act out the harder
 * turns. Phrases in the message choose the path: a refusal for credit, a request for approval, or
 * a long wait for steering. On the timed path dispatch shares an EchoRun with the pipeline, whose
 * steer and stop calls wake the waiting turn. On the approval path it hands over an EchoApprover
 * and waits for its answer or its destruction. Both use a mutex for their state, since calls may
 * arrive while the turn is suspended.
 */
#include "server/destinations/echo.hpp"

#include "common/text.hpp"
#include "server/config.hpp"
#include "server/hermes/reply.hpp"
#include "server/text/cutting.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <string_view>

namespace varnel_server::destinations {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// The turn's answer: its last two steps, then the reply in both forms.
traits::Dispatched finish(const traits::Hooks& hooks, const std::string& session_key, std::string reply) {
    // Closes the tool step that dispatch opened with ToolStarted, so it must come after that one.
    hooks.progress(turn_progress::ToolFinished{"echo", false});
    hooks.progress(turn_progress::Text{reply});
    auto compact = hermes::split_reply(fmt::format("Watch: {}", text::first_line(reply))).compact;
    return traits::Dispatched{fmt::format("echo_{}", session_key), std::move(reply), std::move(compact),
                              std::nullopt};
}

// The request the echo agent makes when asked to ask: a script it would like to run.
traits::ApprovalAsk script_ask(bool only_once) {
    traits::ApprovalAsk ask;
    ask.choices = only_once ? std::vector{wire::ApprovalChoice::once, wire::ApprovalChoice::deny}
                            : std::vector{wire::ApprovalChoice::once, wire::ApprovalChoice::session,
                                          wire::ApprovalChoice::always, wire::ApprovalChoice::deny};
    ask.command = "python3 -c 'print(42)'";
    ask.description = "script execution via -e/-c flag";
    ask.rule_key = "script_execution";
    return ask;
}

// How the approval ended, as the reply tells it.
std::string outcome_of(const std::optional<EchoApprover::Answer>& answer) {
    if (answer && answer->choice != wire::ApprovalChoice::deny) {
        return fmt::format("approved ({})", wire::to_string(answer->choice));
    }
    if (answer && answer->message) {
        return "denied (no answer)"; // the time-out's denial comes with a message for the agent
    }
    return "denied";
}

traits::Awaitable<void> sleep_for(std::chrono::nanoseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    // as_tuple turns a cancelled wait into a returned error code instead of an exception.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

} // namespace

std::shared_ptr<Echo> Echo::with_delay_ms(std::uint64_t milliseconds) {
    return std::make_shared<Echo>(config::saturating_millis(milliseconds));
}

traits::Awaitable<traits::Outcome<traits::Dispatched>> Echo::dispatch(std::string conversation,
                                                                      std::string message,
                                                                      std::optional<std::string>,
                                                                      traits::Source, traits::Hooks hooks) {
    hooks.handed_off();
    const std::string lowered = varnel::text::to_lower(message);
    if (lowered.find("pretend you're out of credit") != std::string::npos) {
        // The wording has to match the credit pattern, which it does through both "HTTP 402" and
        // "Payment Required". It names no known provider, so the general reply is used.
        co_return std::unexpected(std::string("echo: HTTP 402 Payment Required (pretend)"));
    }
    const bool thinking = lowered.find("think it over") != std::string::npos;
    const bool asking = lowered.find("ask for approval") != std::string::npos;
    std::string reply = fmt::format("echo: {}", message);
    hooks.progress(turn_progress::ToolStarted{"echo", "echo: reading it back"});

    if (asking) {
        auto approver = std::make_shared<EchoApprover>();
        // Taken before the approver is moved away below, as the turn has no other way to learn the
        // answer.
        auto answered = approver->answered();
        hooks.progress(turn_progress::Text{"Checking it with a quick script"});
        // The turn keeps no hold on the approver: once the pipeline drops it, the wait below ends.
        hooks.approval(script_ask(lowered.find("only once") != std::string::npos), std::move(approver));
        co_await answered.async_wait(asio::as_tuple(asio::use_awaitable));
        // peek gives nothing if no value was set, and an empty answer if the approver was dropped;
        // value_or folds both into nullopt.
        reply = fmt::format("{}\necho: {}", reply, outcome_of(answered.peek().value_or(std::nullopt)));
        co_return finish(hooks, conversation, std::move(reply));
    }

    // With no delay the turn ends at once and never offers a run, so it cannot be steered or
    // stopped.
    if (delay_ == std::chrono::nanoseconds::zero() && !thinking) {
        co_return finish(hooks, conversation, std::move(reply));
    }

    // A delay of 3000 ms gives 1500 ms in which the turn can be steered, then 1500 ms between
    // showing the reply and returning it. When thinking, thinking_limit replaces the first half
    // and the first steered message ends the wait early.
    const auto half = delay_ / 2;
    auto run = std::make_shared<EchoRun>();
    hooks.started(run);
    const auto deadline =
        std::chrono::steady_clock::now() +
        (thinking ? std::chrono::duration_cast<std::chrono::nanoseconds>(thinking_limit) : half);
    co_await run->wait(deadline, thinking);

    // Collecting also closes the run, so a message is either in this batch or refused by steer. A
    // stop that lands after the wait but before this line still cancels the turn.
    auto collected = run->finish();
    if (collected.stopped) {
        co_return std::unexpected(std::string("turn cancelled"));
    }
    for (const auto& steered : collected.steered) {
        reply = fmt::format("{}\necho: {}", reply, steered);
    }
    auto answer = finish(hooks, conversation, std::move(reply));
    co_await sleep_for(half);
    co_return answer;
}

traits::Awaitable<traits::Outcome<bool>> EchoRun::steer(std::string message, traits::Source) {
    {
        const std::lock_guard lock(mutex_);
        // False tells the caller that the turn did not take the message.
        if (finished_ || stopped_) {
            co_return false;
        }
        steered_.push_back(std::move(message));
    }
    woken_.notify_all();
    co_return true;
}

traits::Awaitable<traits::Outcome<void>> EchoRun::stop() {
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        // Stopping a finished run changes nothing and still reports success.
        if (!finished_) {
            stopped_ = true;
            wake = true;
        }
    }
    if (wake) {
        woken_.notify_all();
    }
    co_return traits::Outcome<void>{};
}

traits::Awaitable<void> EchoRun::wait(std::chrono::steady_clock::time_point deadline, bool until_steered) {
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    for (;;) {
        // The epoch is read before the state is checked, so a steer or stop that lands between the
        // check and the wait below still ends that wait.
        const auto seen = woken_.epoch();
        {
            const std::lock_guard lock(mutex_);
            if (stopped_ || (until_steered && !steered_.empty())) {
                co_return;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            co_return;
        }
        // Whichever finishes first cancels the other, then the loop checks again. A steered
        // message during a plain delay therefore wakes the loop but does not shorten the deadline.
        co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || woken_.wait(seen));
    }
}

EchoRun::Collected EchoRun::finish() {
    const std::lock_guard lock(mutex_);
    finished_ = true;
    return Collected{stopped_, std::move(steered_)};
}

// Dropping the approver is what releases a turn still waiting in dispatch.
EchoApprover::~EchoApprover() {
    answered_.set(std::nullopt); // nothing when it was answered
}

traits::Awaitable<traits::Outcome<void>> EchoApprover::answer(wire::ApprovalChoice choice,
                                                              std::optional<std::string> message) {
    {
        const std::lock_guard lock(mutex_);
        // The exchange under the lock lets one caller through; later ones get the error, even if
        // they race with the first.
        if (std::exchange(taken_, true)) {
            co_return std::unexpected(std::string("it was answered already"));
        }
    }
    answered_.set(Answer{choice, std::move(message)});
    co_return traits::Outcome<void>{};
}

} // namespace varnel_server::destinations
