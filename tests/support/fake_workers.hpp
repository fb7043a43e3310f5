#pragma once
// Scripted stand-ins for the pipeline's workers: speech to text, titles, clean-up, an agent, its running turn
// and its approvals. Each records what it was asked, answers what the test set, and can be held at a `Gate`
// until the test lets it go. Every fake is safe to call from any thread.

#include "server/worker_interfaces.hpp"

#include <atomic>
#include <deque>
#include <mutex>

namespace varnel_test {

namespace traits = varnel_server::traits;
namespace wire = varnel_server::wire;

// Holds the coroutines that wait on it until it is opened; open stays open.
class Gate {
public:
    explicit Gate(bool open = true) : open_(open) {}
    void open() { open_ = true; }
    void close() { open_ = false; }
    bool is_open() const { return open_; }
    traits::Awaitable<void> wait() const;

private:
    std::atomic<bool> open_;
};

// ---- Speech to text ----

struct SttScript {
    traits::Outcome<std::string> transcript = std::string();
    std::optional<std::string> damaged;
};

// What one session saw; shared between the session and the test.
struct SttSessionRecord {
    std::string label;
    traits::Stt::PartialCallback on_partial;
    SttScript script;

    // Calls the session's partial-text callback, as the worker's own thread would.
    void say_partial(const std::string& text) const { on_partial(text); }
    std::vector<std::uint8_t> audio() const;
    int end_calls() const;

    mutable std::mutex mutex;
    std::vector<std::uint8_t> pushed;
    bool ended = false;
    int ends = 0;
};

class FakeStt final : public traits::Stt {
public:
    std::unique_ptr<traits::SttSession> session(std::string label, PartialCallback on_partial) override;

    // The script of the next session opened; sessions beyond the queued scripts get `set_default`'s.
    void queue(SttScript script);
    void set_default(SttScript script);
    std::vector<std::shared_ptr<SttSessionRecord>> sessions() const;

    // `end` waits here before it resolves.
    std::shared_ptr<Gate> ends = std::make_shared<Gate>();

private:
    mutable std::mutex mutex_;
    std::deque<SttScript> queued_;
    SttScript default_;
    std::vector<std::shared_ptr<SttSessionRecord>> sessions_;
};

// ---- Titles and clean-up ----

class FakeTitleMaker final : public traits::TitleMaker {
public:
    struct Call {
        std::string first_message;
        std::optional<std::string> first_reply;
    };

    traits::Awaitable<traits::Outcome<std::string>> make(std::string first_message,
                                                         std::optional<std::string> first_reply) override;

    void answer(traits::Outcome<std::string> result);
    // The titles asked for, each recorded as it is asked rather than when it is awaited, so that a test can
    // tell straight after a step that it asked for none.
    std::vector<Call> calls() const;
    Gate gate;

private:
    traits::Awaitable<traits::Outcome<std::string>> answered();

    mutable std::mutex mutex_;
    traits::Outcome<std::string> result_ = std::string("A made title");
    std::vector<Call> calls_;
};

class FakeCleaner final : public traits::Cleaner {
public:
    traits::Awaitable<traits::Outcome<std::optional<std::string>>> clean(std::string transcript) override;

    void answer(traits::Outcome<std::optional<std::string>> result);
    std::vector<std::string> calls() const;
    Gate gate;

private:
    mutable std::mutex mutex_;
    traits::Outcome<std::optional<std::string>> result_ = std::optional<std::string>();
    std::vector<std::string> calls_;
};

// ---- An agent ----

class FakeApprover final : public traits::Approver {
public:
    struct Answer {
        wire::ApprovalChoice choice;
        std::optional<std::string> message;
    };

    traits::Awaitable<traits::Outcome<void>> answer(wire::ApprovalChoice choice,
                                                    std::optional<std::string> message) override;
    std::vector<Answer> answers() const;

private:
    mutable std::mutex mutex_;
    std::vector<Answer> answers_;
};

class FakeRun final : public traits::Run {
public:
    struct Steer {
        std::string message;
        traits::Source source;
    };

    traits::Awaitable<traits::Outcome<bool>> steer(std::string message, traits::Source source) override;
    traits::Awaitable<traits::Outcome<void>> stop() override;

    // What `steer` answers while the turn runs (after it finished or stopped it answers false).
    void steer_answer(traits::Outcome<bool> result);
    void stop_answer(traits::Outcome<void> result);
    void finish();
    bool stopped() const { return stopped_; }
    std::vector<Steer> steers() const;

    // The turn's own gate: stopping the run opens it.
    Gate turn{false};

private:
    mutable std::mutex mutex_;
    traits::Outcome<bool> steer_result_ = true;
    traits::Outcome<void> stop_result_;
    std::vector<Steer> steers_;
    std::atomic<bool> stopped_ = false;
    std::atomic<bool> finished_ = false;
};

// One turn as the fake agent received it.
struct DispatchCall {
    std::string conversation;
    std::string message;
    std::optional<std::string> session;
    traits::Source source;
};

class FakeDestination final : public traits::Destination {
public:
    // A turn's whole behaviour, for tests that need more than the default.
    using Behaviour =
        std::function<traits::Awaitable<traits::Outcome<traits::Dispatched>>(DispatchCall, traits::Hooks)>;

    explicit FakeDestination(std::string id = "hermes") : id_(std::move(id)) {}

    std::string id() const override { return id_; }
    // By default: says it has the message, hands over a `FakeRun`, asks for approval when `ask` is set, waits
    // for `gate` (or for the run to be stopped) and answers "reply to: " and the message, session "ref-N".
    traits::Awaitable<traits::Outcome<traits::Dispatched>>
    dispatch(std::string conversation, std::string message, std::optional<std::string> session,
             traits::Source source, traits::Hooks hooks) override;

    void behave(Behaviour behaviour);
    // The outcome of the next default turns; a failure text makes them fail.
    void fail_with(std::optional<std::string> failure);
    void ask(std::optional<traits::ApprovalAsk> ask);

    std::vector<DispatchCall> calls() const;
    std::vector<std::shared_ptr<FakeRun>> runs() const;
    std::vector<std::shared_ptr<FakeApprover>> approvers() const;

    Gate gate;

private:
    std::string id_;
    mutable std::mutex mutex_;
    Behaviour behaviour_;
    std::optional<std::string> failure_;
    std::optional<traits::ApprovalAsk> ask_;
    std::vector<DispatchCall> calls_;
    std::vector<std::shared_ptr<FakeRun>> runs_;
    std::vector<std::shared_ptr<FakeApprover>> approvers_;
};

} // namespace varnel_test
