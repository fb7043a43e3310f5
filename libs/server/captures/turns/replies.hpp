#pragma once
// The end of a turn: its outcome is stored and announced (the reply, a failure with how far the turn got, or
// a wait while the agent's provider is out of credit), the waiting line is settled, and whoever waits for the
// thread is woken. Also cancelling a reply still to come.

#include "server/captures/error.hpp"
#include "server/captures/wording/titling.hpp"
#include "server/captures/work.hpp"
#include "server/credit/credit.hpp"
#include "server/wire.hpp"
#include "server/worker_interfaces.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::captures {

struct Core;
struct State;
} // namespace varnel_server::captures

namespace varnel_server::captures::turns {

class AgentPicker;
class Turns;
class WaitingLine;

class Replies {
public:
    Replies(Core& core, AgentPicker& agent_picker, wording::Titling& titling, Turns& turns,
            WaitingLine& waiting_line)
        : core_(core), agent_picker_(agent_picker), titling_(titling), turns_(turns),
          waiting_line_(waiting_line) {}

    // The turn is over: its outcome is stored and announced, and whoever waits for the thread is woken.
    void replied(const Dispatch& dispatch, const traits::Outcome<traits::Dispatched>& result) const;
    void finish_reply(State& state, const Dispatch& dispatch,
                      const traits::Outcome<traits::Dispatched>& result) const;
    // Cancels a reply still to come: the capture as stored afterwards.
    [[nodiscard]] Result<wire::Capture> cancel(std::string_view id) const;
    // Marks the reply of a capture a restart interrupted as failed.
    void fail_interrupted(State& state, std::string_view id) const;

private:
    // What the turn in progress had gathered when it ended; it is no longer in progress afterwards.
    struct Gathered {
        bool cancelled = false;
        std::vector<wire::KeptStep> steps;
        std::string reply_so_far;
        std::optional<std::string> last_at;
    };
    Gathered take_turn(State& state, std::string_view id) const;
    // Every change of the reply goes through one update; with no agent the capture has no destination.
    [[nodiscard]] Result<void> set_reply(State& state, const Dispatch& dispatch, wire::ReplyStatus status,
                                         const std::optional<std::string>& ref,
                                         const std::optional<std::string>& reply,
                                         const std::optional<std::string>& compact) const;
    // A cancelled turn's reply is dropped; its session is kept, so the thread's next turn continues it.
    void drop_cancelled(State& state, const Dispatch& dispatch,
                        const traits::Outcome<traits::Dispatched>& result) const;
    // Stores the reply; the failure that leaves the capture without it, or none.
    [[nodiscard]] std::optional<std::string> store_reply(State& state, const Dispatch& dispatch,
                                                         const traits::Dispatched& done) const;
    // Stores a failed turn: waiting again when it was a retry of the waiting line, else failed.
    [[nodiscard]] Result<void> store_failure(State& state, const Dispatch& dispatch, const std::string& error,
                                             const Gathered& gathered) const;
    // The agent's provider is out of credit: the capture waits to go again.
    [[nodiscard]] Result<void> wait_for_credit(State& state, const Dispatch& dispatch,
                                               const credit::OutOfCredit& credit,
                                               const std::string& error) const;

    Core& core_;
    AgentPicker& agent_picker_;
    wording::Titling& titling_;
    Turns& turns_;
    WaitingLine& waiting_line_;
};

} // namespace varnel_server::captures::turns
