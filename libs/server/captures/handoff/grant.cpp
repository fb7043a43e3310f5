/*
 * Runs the transport's namespace lookup on the given pool, so that the thread of the awaiting
 * coroutine is not blocked by it.
 */
#include "server/captures/handoff/grant.hpp"

#include "server/blocking.hpp"

namespace varnel_server::captures::handoff {

boost::asio::awaitable<varnel_server::handoff::Outcome<std::string>>
namespace_for(std::shared_ptr<varnel_server::handoff::Transport> transport, std::string project_id,
              boost::asio::thread_pool& pool) {
    // The closure owns the transport and the id, so both live until the worker is done with them.
    auto work = [transport = std::move(transport), project_id = std::move(project_id)] {
        return transport->namespace_for(project_id);
    };
    auto asked = co_await blocking::run(pool, std::move(work));
    // This is the worker ending without an answer; a failure told by the transport sits inside the
    // result and passes through unchanged.
    if (!asked) {
        co_return std::unexpected(std::string(unreadable_authorization));
    }
    co_return std::move(*asked);
}

} // namespace varnel_server::captures::handoff
