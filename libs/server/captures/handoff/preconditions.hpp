#pragma once
// The questions a handoff launch asks of its thread before it saves or sends anything, and again right before
// the launch call is written: was the thread deleted, is it still busy with recording or agent work, and does
// the capture that confirmed the launch still say what it said and match the saved command draft. Each runs
// under the pipeline's state lock, which its caller holds.

#include "server/captures/error.hpp"
#include "server/captures/handoff/texts.hpp"
#include "server/handoff/records.hpp"
#include "server/store/store.hpp"
#include "server/wire.hpp"

#include <string_view>
#include <vector>

namespace varnel_server::captures {
struct State;
}

namespace varnel_server::captures::handoff {

// Every capture of the thread, with or without text, in the order the store lists their ids.
[[nodiscard]] Result<std::vector<wire::Capture>> thread_captures(store::Store& store,
                                                                 std::string_view thread_id);

// Whether one of the captures is still recording or finalizing, waits for its reply, or is open, being
// cleaned up or in an agent's turn here; or jobs of the thread wait in its queue. The job the thread's queue
// is handling right now (a confirming command) is not counted: its capture is judged by the list alone.
bool thread_busy(const State& state, std::string_view thread_id, const std::vector<wire::Capture>& captures);

// A handoff command that asks to cancel and is still waiting for its answer.
bool is_pending_cancel(const wire::Capture& capture);

// A conflict for a thread that was deleted: a restored thread id is never handed off again.
[[nodiscard]] Result<void> ensure_handoff_not_retired(store::Store& store, std::string_view thread_id);

// Whether `confirmation` is a finished handoff command of the thread, still waiting for its answer, that
// authorizes this request; on a first launch also whether the thread's saved command draft still holds this
// very request for an unchanged conversation.
[[nodiscard]] Result<void> validate_handoff_confirmation(store::Store& store, std::string_view thread_id,
                                                         const varnel_server::handoff::Request& request,
                                                         std::string_view confirmation, bool first_launch);

} // namespace varnel_server::captures::handoff
