#pragma once
// Agent turns: a job of a thread's queue is added to the thread's running turn when it asks to be, else it
// starts a turn of its own: its agent is picked, the capture is stored as sent (or saved for an agent, or
// queued behind the captures that wait for its agent), the session it continues is chosen, and the turn runs
// in its own task, reporting back through its callbacks.

#include "common/async/shared_result.hpp"
#include "server/agents/agents.hpp"
#include "server/captures/error.hpp"
#include "server/captures/job_queues.hpp"
#include "server/captures/wording/titling.hpp"
#include "server/captures/work.hpp"
#include "server/worker_interfaces.hpp"

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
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
class Approvals;
class HandOff;
class Replies;
class WaitingLine;

// What beginning a dispatch came to: a turn to run, or which way it went instead.
struct Begun {
    enum class Branch {
        turn,            // the capture is stored as sent and its turn is ready
        nothing_to_send, // gone, being recorded again, or cancelled
        kept_local,      // no agent to send anything to
        unavailable,     // its agent could not be found
        saved,           // no agent connected: saved until one is
        waiting,         // queued behind the captures that wait for its agent
        not_prepared,    // storing it as sent failed: its reply says so
    };
    Branch branch = Branch::nothing_to_send;
    std::optional<Dispatch> dispatch; // with a turn

    explicit operator bool() const { return dispatch.has_value(); }
};

class Turns {
public:
    Turns(Core& core, AgentPicker& agent_picker, Approvals& approvals, HandOff& hand_off, Replies& replies,
          wording::Titling& titling, WaitingLine& waiting_line)
        : core_(core), agent_picker_(agent_picker), approvals_(approvals), hand_off_(hand_off),
          replies_(replies), titling_(titling), waiting_line_(waiting_line) {}

    // What a job does once its clean-up is over: it is added to its thread's running turn when it asks to be,
    // else it starts a turn of its own. Returns once the agent holds the message or the turn is over.
    boost::asio::awaitable<void> dispatch_job(Job job) const;
    // Decides who takes the capture and stores it as sent: its turn, or which way it went when there is
    // nothing to run now.
    Begun begin_dispatch(std::string_view id, Queued queued) const;
    // The turn's callbacks, each bound to its capture and holding the pipeline.
    std::function<void(std::shared_ptr<traits::Run>)> started_fn(std::string id) const;
    std::function<void(turn_progress::Progress)> progress_fn(std::string id) const;
    // Stops the agent's turn in a task of its own; never waits.
    void stop_run(std::string_view id, std::shared_ptr<traits::Run> run) const;

private:
    // With an agent registry: fixes on a capture with no model the agent its thread chose, else the
    // automatic one, which becomes the thread's.
    [[nodiscard]] Result<void> pick_agent(State& state, std::string_view id,
                                          const agents::Agents& registry) const;
    // No agent could be found for the capture: a reply still to come is failed, so none is left pending.
    void fail_unavailable(State& state, std::string_view id, const Error& error) const;
    // With a registry and no agent connected: the capture is saved until one is.
    [[nodiscard]] Result<void> save_for_agent(State& state, std::string_view id) const;
    // Captures for an agent go in the order they came: true when this one now waits behind others.
    [[nodiscard]] Result<bool> queue_behind_waiting(State& state, std::string_view id,
                                                    const std::string& agent_id) const;
    // Stores the capture as sent to its agent and makes its turn ready; none when that failed.
    Begun prepare_turn(State& state, const wire::Capture& capture, std::shared_ptr<traits::Destination> agent,
                       bool with_registry) const;
    // The session a new turn continues, or none with `dispatch`'s session and text set for a fresh one.
    [[nodiscard]] Result<std::optional<std::string>>
    choose_session(State& state, Dispatch& dispatch, const std::optional<std::string>& model) const;
    // Offers the capture to its thread's running turn; true when the turn took it.
    boost::asio::awaitable<bool> steer(const Job& job) const;
    // The capture was taken into the running turn of the capture `into`.
    [[nodiscard]] Result<void> record_steered(State& state, std::string_view id, std::string_view into) const;
    // Waits while another turn of the capture's thread is in progress (with an agent registry only).
    boost::asio::awaitable<void> one_turn_per_thread(const std::string& id) const;
    // Runs the turn and reports its end; `over` is set false when the turn ends before the agent said it had
    // the message.
    static boost::asio::awaitable<void> turn(Captures self, Dispatch dispatch, traits::Hooks hooks,
                                             Input input, varnel::async::SharedResult<bool> over);
    // Publishes the turn's progress gathered since the last announcement.
    void announce_progress(std::string_view id) const;

    Core& core_;
    AgentPicker& agent_picker_;
    Approvals& approvals_;
    HandOff& hand_off_;
    Replies& replies_;
    wording::Titling& titling_;
    WaitingLine& waiting_line_;
};

} // namespace varnel_server::captures::turns
