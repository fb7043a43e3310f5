#pragma once
// One streamed Hermes turn: the chat goes to the session's stream endpoint and the agent's work comes back as
// events. They become the turn's progress reports, its run handle (once the run has an id) and its approval
// requests; when the stream ends the turn's state decides between the reply, a failure, and one plain chat.

#include "server/hermes/chat.hpp"
#include "server/hermes/client.hpp"
#include "server/worker_interfaces.hpp"

#include <expected>
#include <memory>
#include <string_view>

namespace boost::asio {
class thread_pool;
}

namespace varnel_server::hermes {

// Blocking, to the end of the stream (and of the plain chat, if there is one); the hooks are called from the
// calling thread, in the order of the events. The message counts as handed off once its run has started. The
// pool serves the run and approval handles handed out.
[[nodiscard]] std::expected<traits::Dispatched, HermesError>
streamed_turn(const std::shared_ptr<const Client>& client, boost::asio::thread_pool& pool,
              std::string_view session, const ChatBody& body, const traits::Hooks& hooks);

} // namespace varnel_server::hermes
