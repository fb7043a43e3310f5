#pragma once
// A thread's way to its agent: every capture that goes to an agent is queued in its thread's job queue, and
// one drain task per queue hands the jobs on one at a time, each once its clean-up is over.

#include "server/captures/error.hpp"
#include "server/captures/handoff_answer.hpp"
#include "server/captures/job_queues.hpp"
#include "server/wire.hpp"

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::captures {

struct Core;
struct State;
class Captures;
} // namespace varnel_server::captures

namespace varnel_server::captures::turns {

class AgentPicker;

// What a thread's hand-off does with a job once the capture's clean-up is over: the agent dispatch, unless
// another was installed in its place.
using HandOver = std::function<boost::asio::awaitable<void>(Captures pipeline, Job job)>;

class HandOff {
public:
    HandOff(Core& core, AgentPicker& agent_picker) : core_(core), agent_picker_(agent_picker) {}

    [[nodiscard]] Result<void> enqueue_job(State& state, Job job) const;
    [[nodiscard]] Result<void> enqueue(State& state, std::string_view id, Input input,
                                       Steering steering) const;
    std::optional<Job> next_job(const std::string& thread_id) const;
    // Re-files a job behind the saved jobs of its thread for older captures; none when it did.
    std::optional<Job> behind_saved(State& state, Job job) const;
    // Marks the capture's reply as pending from the agent that is to take it; nothing when captures stay
    // here.
    [[nodiscard]] Result<void> mark_pending(State& state, std::string_view id) const;
    // Sends a held draft: it leaves the draft state and is queued for its thread.
    [[nodiscard]] Result<wire::Capture> send_draft(State& state, std::string_view id,
                                                   Steering steering) const;
    // What the hand-off does once a job's clean-up is over, in place of the agent dispatch.
    void set_hand_over(HandOver hand_over) const;
    // Enables the coding handoff's commands: each job is first offered to the answer, and a capture whose
    // words are a handoff command is marked for it and needs no agent. Set once.
    void set_handoff_answer(HandoffAnswer answer) const;

private:
    static boost::asio::awaitable<void> drain(Captures self, std::string thread_id);
    // Waits for the job's clean-up, then hands it over.
    boost::asio::awaitable<void> hand_off(Job job) const;

    Core& core_;
    AgentPicker& agent_picker_;
    mutable HandOver hand_over_; // read under the state lock
};

} // namespace varnel_server::captures::turns
