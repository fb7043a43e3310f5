/*
 * Plays the pipeline's workers from answers the test sets, writing down each call as it comes. A
 * call is recorded under the object's mutex, then held at a gate where the fake has one, and only
 * then answered. No lock is kept across such a wait, so the test can read records or change
 * answers meanwhile. The agent's turn ties the rest together: it passes a run and, if asked, an
 * approver to the caller's hooks, and ends when its own gate or the run's opens.
 */
#include "tests/support/fake_workers.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

namespace varnel_test {
namespace asio = boost::asio;

// Polls every 2 ms instead of being woken, so `open` need only set the atomic flag, from whichever
// thread. A gate opened and closed again between two looks may go unnoticed by a waiter. If it is
// open already, no timer is started.
traits::Awaitable<void> Gate::wait() const {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!open_) {
        timer.expires_after(std::chrono::milliseconds(2));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// ---- Speech to text ----

std::vector<std::uint8_t> SttSessionRecord::audio() const {
    const std::lock_guard lock(mutex);
    return pushed;
}

int SttSessionRecord::end_calls() const {
    const std::lock_guard lock(mutex);
    return ends;
}

namespace {

class FakeSttSession final : public traits::SttSession {
public:
    FakeSttSession(std::shared_ptr<SttSessionRecord> record, std::shared_ptr<const Gate> ends)
        : record_(std::move(record)), ends_(std::move(ends)) {}

    void push(std::span<const std::uint8_t> audio) override {
        const std::lock_guard lock(record_->mutex);
        // Audio pushed after `end` is dropped, so the record holds only what came before it.
        if (!record_->ended) {
            record_->pushed.insert(record_->pushed.end(), audio.begin(), audio.end());
        }
    }

    traits::Awaitable<traits::Outcome<std::string>> end() override {
        {
            // The block frees the mutex before the wait; held across it, the lock would block
            // `push` and the test's reads until the gate opened.
            const std::lock_guard lock(record_->mutex);
            record_->ended = true;
            ++record_->ends;
        }
        co_await ends_->wait();
        co_return record_->script.transcript;
    }

    std::optional<std::string> damaged() const override { return record_->script.damaged; }

private:
    std::shared_ptr<SttSessionRecord> record_;
    std::shared_ptr<const Gate> ends_;
};

} // namespace

// Queued scripts are used up in order, then the default serves: with one script queued, the first
// session gets it and the second gets the default. Script and record are handled under one lock,
// so `sessions` lists the records in the order scripts were given out.
std::unique_ptr<traits::SttSession> FakeStt::session(std::string label, PartialCallback on_partial) {
    auto record = std::make_shared<SttSessionRecord>();
    record->label = std::move(label);
    record->on_partial = std::move(on_partial);
    {
        const std::lock_guard lock(mutex_);
        if (queued_.empty()) {
            record->script = default_;
        } else {
            record->script = std::move(queued_.front());
            queued_.pop_front();
        }
        sessions_.push_back(record);
    }
    // The session keeps the gate that `ends` points to now; pointing `ends` at another gate later
    // affects new sessions only.
    return std::make_unique<FakeSttSession>(std::move(record), ends);
}

void FakeStt::queue(SttScript script) {
    const std::lock_guard lock(mutex_);
    queued_.push_back(std::move(script));
}

void FakeStt::set_default(SttScript script) {
    const std::lock_guard lock(mutex_);
    default_ = std::move(script);
}

std::vector<std::shared_ptr<SttSessionRecord>> FakeStt::sessions() const {
    const std::lock_guard lock(mutex_);
    return sessions_;
}

// ---- Titles and clean-up ----

traits::Awaitable<traits::Outcome<std::string>> FakeTitleMaker::make(std::string first_message,
                                                                     std::optional<std::string> first_reply) {
    // A plain function, not a coroutine, which is why the call is recorded at once. The waiting is
    // left to `answered`, which takes this same mutex and so must not run until this lock is gone.
    const std::lock_guard lock(mutex_);
    calls_.push_back({std::move(first_message), std::move(first_reply)});
    return answered();
}

traits::Awaitable<traits::Outcome<std::string>> FakeTitleMaker::answered() {
    co_await gate.wait();
    // The result is read after the gate, so an answer set while the call is held still counts.
    const std::lock_guard lock(mutex_);
    co_return result_;
}

void FakeTitleMaker::answer(traits::Outcome<std::string> result) {
    const std::lock_guard lock(mutex_);
    result_ = std::move(result);
}

std::vector<FakeTitleMaker::Call> FakeTitleMaker::calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
}

// Being a coroutine, this records the transcript only once it is awaited, unlike
// `FakeTitleMaker::make`.
traits::Awaitable<traits::Outcome<std::optional<std::string>>> FakeCleaner::clean(std::string transcript) {
    {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::move(transcript));
    }
    co_await gate.wait();
    const std::lock_guard lock(mutex_);
    co_return result_;
}

void FakeCleaner::answer(traits::Outcome<std::optional<std::string>> result) {
    const std::lock_guard lock(mutex_);
    result_ = std::move(result);
}

std::vector<std::string> FakeCleaner::calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
}

// ---- An agent ----

traits::Awaitable<traits::Outcome<void>> FakeApprover::answer(wire::ApprovalChoice choice,
                                                              std::optional<std::string> message) {
    const std::lock_guard lock(mutex_);
    // Refused answers are kept too: after two calls `answers` holds both, though only the first
    // succeeded.
    answers_.push_back({choice, std::move(message)});
    if (answers_.size() > 1) {
        co_return std::unexpected(std::string("it was answered already"));
    }
    co_return traits::Outcome<void>{};
}

std::vector<FakeApprover::Answer> FakeApprover::answers() const {
    const std::lock_guard lock(mutex_);
    return answers_;
}

traits::Awaitable<traits::Outcome<bool>> FakeRun::steer(std::string message, traits::Source source) {
    const std::lock_guard lock(mutex_);
    steers_.push_back({std::move(message), std::move(source)});
    // A turn that is over answers false even if the test set an error for `steer`; the attempt is
    // recorded either way.
    if (stopped_ || finished_) {
        co_return false;
    }
    co_return steer_result_;
}

traits::Awaitable<traits::Outcome<void>> FakeRun::stop() {
    const std::lock_guard lock(mutex_);
    // Only a stop that the test lets succeed ends the turn. After a failure the run's gate stays
    // shut and `dispatch` goes on waiting.
    if (stop_result_) {
        stopped_ = true;
        turn.open();
    }
    co_return stop_result_;
}

void FakeRun::steer_answer(traits::Outcome<bool> result) {
    const std::lock_guard lock(mutex_);
    steer_result_ = std::move(result);
}

void FakeRun::stop_answer(traits::Outcome<void> result) {
    const std::lock_guard lock(mutex_);
    stop_result_ = std::move(result);
}

void FakeRun::finish() {
    finished_ = true;
}

std::vector<FakeRun::Steer> FakeRun::steers() const {
    const std::lock_guard lock(mutex_);
    return steers_;
}

traits::Awaitable<traits::Outcome<traits::Dispatched>>
FakeDestination::dispatch(std::string conversation, std::string message, std::optional<std::string> session,
                          traits::Source source, traits::Hooks hooks) {
    DispatchCall call{std::move(conversation), std::move(message), std::move(session), std::move(source)};
    Behaviour behaviour;
    std::optional<std::string> failure;
    std::optional<traits::ApprovalAsk> ask;
    std::size_t number = 0;
    {
        // The settings are copied as the turn begins, so later calls to `behave`, `fail_with` or
        // `ask` change only later turns. The number counts this call as well: the first turn is 1
        // and answers with session "ref-1". Turns given to a custom behaviour count too.
        const std::lock_guard lock(mutex_);
        calls_.push_back(call);
        number = calls_.size();
        behaviour = behaviour_;
        failure = failure_;
        ask = ask_;
    }
    // A custom behaviour takes over the whole turn: no hook is called here and no run is recorded.
    if (behaviour) {
        co_return co_await behaviour(std::move(call), std::move(hooks));
    }

    if (hooks.handed_off) {
        hooks.handed_off();
    }
    auto run = std::make_shared<FakeRun>();
    {
        // The run is listed before `started` is called, so a hook can already find it in `runs`.
        // Hooks are called with the mutex free, because one that used this object's methods would
        // otherwise deadlock.
        const std::lock_guard lock(mutex_);
        runs_.push_back(run);
    }
    if (hooks.started) {
        hooks.started(run);
    }
    if (ask && hooks.approval) {
        auto approver = std::make_shared<FakeApprover>();
        {
            const std::lock_guard lock(mutex_);
            approvers_.push_back(approver);
        }
        hooks.approval(*ask, approver);
    }
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Two gates can end the turn, so it polls both here; `Gate::wait` watches just one. The
    // approval's answer is not among the things waited for.
    while (!gate.is_open() && !run->turn.is_open()) {
        timer.expires_after(std::chrono::milliseconds(2));
        co_await timer.async_wait(asio::use_awaitable);
    }
    // Marked before the outcome is returned, so a steer arriving from now on gets false.
    run->finish();
    // A stopped turn comes through here as well: with no failure set it still answers with its
    // usual reply.
    if (failure) {
        co_return std::unexpected(*failure);
    }
    co_return traits::Dispatched{"ref-" + std::to_string(number), "reply to: " + call.message,
                                 "reply to: " + call.message, std::nullopt};
}

void FakeDestination::behave(Behaviour behaviour) {
    const std::lock_guard lock(mutex_);
    behaviour_ = std::move(behaviour);
}

void FakeDestination::fail_with(std::optional<std::string> failure) {
    const std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
}

void FakeDestination::ask(std::optional<traits::ApprovalAsk> ask) {
    const std::lock_guard lock(mutex_);
    ask_ = std::move(ask);
}

std::vector<DispatchCall> FakeDestination::calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::shared_ptr<FakeRun>> FakeDestination::runs() const {
    const std::lock_guard lock(mutex_);
    return runs_;
}

std::vector<std::shared_ptr<FakeApprover>> FakeDestination::approvers() const {
    const std::lock_guard lock(mutex_);
    return approvers_;
}

} // namespace varnel_test
