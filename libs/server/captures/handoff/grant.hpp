#pragma once
// The grant namespace a launch into a project would go out under, asked of the transport on the blocking
// pool: it may read stored credentials under their locks.

#include "server/handoff/transport.hpp"

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

namespace boost::asio {
class thread_pool;
}

namespace varnel_server::captures::handoff {

inline constexpr std::string_view unreadable_authorization =
    "Could not read this T3 connection's authorization.";

// The transport's namespace or its failure text; a worker that ends without a result gives
// `unreadable_authorization`.
[[nodiscard]] boost::asio::awaitable<varnel_server::handoff::Outcome<std::string>>
namespace_for(std::shared_ptr<varnel_server::handoff::Transport> transport, std::string project_id,
              boost::asio::thread_pool& pool);

} // namespace varnel_server::captures::handoff
