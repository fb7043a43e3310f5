#pragma once
// The agent's `replies` thread: it follows the local server's event feed (`/events`) and tells the paired
// devices of finished and failed replies, of approval requests and of what became of them
// (reply_notes.hpp), each as one `NotifyReply` on the agent's command queue, which the relay link sends to
// every paired device.
//
// Each attempt takes the server address from the configuration at that moment, proves the server's identity
// (which reads the token again, so a token the server made since is used), reads the feed until it ends,
// and logs "replies: " with why it ended. The next attempt follows 5 s later, with no back-off, for as long
// as the agent runs; the thread ends, without a log line, once the command queue has closed.

#include "api/client.hpp"
#include "common/async/watch.hpp"
#include "relay/config.hpp"
#include "relay/tunnel/command_queue.hpp"

#include <chrono>
#include <memory>

namespace varnel_desktop::agent::replies {

inline constexpr api::Duration pause_between_attempts = std::chrono::seconds(5);

// The thread's body; returns once the command queue has closed.
void run(varnel::async::Watch<relay::Config> config, std::shared_ptr<relay::tunnel::CommandQueue> commands);

} // namespace varnel_desktop::agent::replies
