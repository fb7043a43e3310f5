#pragma once
// What answers a thread's capture once its clean-up is over, before any agent: true when the capture is
// finished with (a handoff command answered), false when it goes to the thread's agent as usual.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

namespace varnel_server::captures {

class Captures;

using HandoffAnswer = std::function<boost::asio::awaitable<bool>(Captures pipeline, std::string capture_id)>;

} // namespace varnel_server::captures
