#pragma once
// The check a launch hands to the transport, which calls it right before the launch call is written: the
// saved attempt is still the one being sent, the thread's captures are still there, no cancel command waits
// for its answer, and the confirming capture is unchanged. A refusal makes the transport send nothing.

#include "server/captures/captures.hpp"
#include "server/handoff/records.hpp"
#include "server/handoff/transport.hpp"

#include <optional>
#include <string>

namespace varnel_server::captures::handoff {

// `expected` is the attempt exactly as the launch stored it; `first_launch` whether the thread had no saved
// attempt when the launch began. Call it off the runtime's threads: it waits for the store.
varnel_server::handoff::LaunchGuard launch_guard(Captures pipeline, std::string thread_id,
                                                 std::optional<std::string> confirmation,
                                                 varnel_server::handoff::Attempt expected, bool first_launch);

} // namespace varnel_server::captures::handoff
