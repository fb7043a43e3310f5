#pragma once
// The echo agent: a complete destination for trying the pipeline without a real agent. It answers with the
// text it was sent and, when the text asks for it, takes its time, thinks it over until it is steered, asks
// for an approval, fails or pretends that its provider is out of credit.

#include "common/async/notify.hpp"
#include "common/async/shared_result.hpp"
#include "server/worker_interfaces.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varnel_server::destinations {

// How long a thoughtful turn waits for a steer before it answers.
inline constexpr std::chrono::seconds thinking_limit{60};

class Echo final : public traits::Destination {
public:
    // The delay splits into two halves: before the reply is composed, and after.
    explicit Echo(std::chrono::nanoseconds delay) : delay_(delay) {}
    static std::shared_ptr<Echo> with_delay_ms(std::uint64_t milliseconds);

    std::string id() const override { return "echo"; }
    std::chrono::nanoseconds delay() const { return delay_; }

    // The resume reference and the source are not used.
    [[nodiscard]] traits::Awaitable<traits::Outcome<traits::Dispatched>>
    dispatch(std::string conversation, std::string message, std::optional<std::string> session,
             traits::Source source, traits::Hooks hooks) override;

private:
    std::chrono::nanoseconds delay_;
};

// The running turn of an echo agent that takes its time: it collects steered texts until its wait ends.
class EchoRun final : public traits::Run {
public:
    // Takes the text unless the wait is over or the run was stopped.
    [[nodiscard]] traits::Awaitable<traits::Outcome<bool>> steer(std::string message,
                                                                 traits::Source source) override;
    // Ends the wait early, unless it is over already; always succeeds.
    [[nodiscard]] traits::Awaitable<traits::Outcome<void>> stop() override;

    // Waits until the deadline, a stop, or (when `until_steered`) the first steered text.
    traits::Awaitable<void> wait(std::chrono::steady_clock::time_point deadline, bool until_steered);

    struct Collected {
        bool stopped = false;
        std::vector<std::string> steered;
    };
    // Ends collecting: from now on steers are refused.
    Collected finish();

private:
    std::mutex mutex_;
    std::vector<std::string> steered_;
    bool stopped_ = false;
    bool finished_ = false;
    varnel::async::Notify woken_;
};

// The pending approval of an echo turn. The first answer goes to the waiting turn; dropping the approver
// unanswered tells the turn that nobody will answer.
class EchoApprover final : public traits::Approver {
public:
    struct Answer {
        wire::ApprovalChoice choice = wire::ApprovalChoice::deny;
        std::optional<std::string> message;
    };
    // What the turn waits for: the answer, or none when the approver went unanswered.
    using Answered = varnel::async::SharedResult<std::optional<Answer>>;

    EchoApprover() = default;
    EchoApprover(const EchoApprover&) = delete;
    EchoApprover& operator=(const EchoApprover&) = delete;
    ~EchoApprover() override;

    // Fails with "it was answered already" after the first answer.
    [[nodiscard]] traits::Awaitable<traits::Outcome<void>>
    answer(wire::ApprovalChoice choice, std::optional<std::string> message) override;
    const Answered& answered() const { return answered_; }

private:
    std::mutex mutex_;
    bool taken_ = false;
    Answered answered_;
};

} // namespace varnel_server::destinations
