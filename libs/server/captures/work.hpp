#pragma once
// One agent turn in progress, and what a turn needs from its start to its end.

#include "server/activity/activity_log.hpp"
#include "server/captures/delayed.hpp"
#include "server/wire.hpp"
#include "server/worker_interfaces.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::captures {

namespace approvals {

// The approval a turn's agent waits for. Dropping it calls off its expiry and drops the approver, which tells
// the agent that nobody will answer.
struct Pending {
    wire::PendingApproval approval;
    std::shared_ptr<traits::Approver> approver;
    Delayed expiry;
    std::uint64_t step = 0; // the activity step that shows the ask
};

} // namespace approvals

// A turn handed to an agent, kept under the id of the capture whose turn it is.
struct Work {
    std::string conversation_id;
    activity::ActivityLog log;
    std::optional<approvals::Pending> pending;
    std::optional<wire::ApprovalDecision> decision;
    std::chrono::steady_clock::time_point started;
    std::optional<Delayed> progress_task; // the announcement of progress not yet published
    std::shared_ptr<traits::Run> run;     // set once the agent says the turn can be steered or stopped
    bool cancelled = false;

    // The turn as the feed shows it live.
    wire::AgentActivity activity(std::string_view capture_id) const;
};

// What came of an attempt to hand a capture to its agent.
enum class Attempt { taken, out_of_credit, failed };

// The turn of a thread that new input may be added to.
struct RunningTurn {
    std::string capture_id;
    std::shared_ptr<traits::Run> run;
};

// Everything a turn needs, from its dispatch to its reply.
struct Dispatch {
    std::string capture_id;
    std::string conversation_id;
    std::string text; // what the agent is sent
    std::string device;
    std::optional<traits::Location> location;
    std::optional<std::string> session;    // the key of a fresh agent session; none: the thread id
    std::optional<std::string> resume;     // the agent's reference of the session this turn continues
    std::optional<std::string> fresh_text; // what to send when the agent lost that session; none: `text`
    std::shared_ptr<traits::Destination> destination;
    std::chrono::steady_clock::time_point started;

    const std::string& session_key() const { return session ? *session : conversation_id; }
};

} // namespace varnel_server::captures
