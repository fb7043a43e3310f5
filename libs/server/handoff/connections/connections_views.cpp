// The views of the connections: each one's authorization state and last discovery problem.
#include "common/async/shared_result.hpp"
#include "server/blocking.hpp"
#include "server/handoff/connections/connections.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace varnel_server::handoff::connections {

namespace asio = boost::asio;

// The checks run from the most basic to the least: credentials readable, authorization usable, no
// recorded discovery problem. The first that fails supplies the detail, so a stale discovery
// problem never hides an authorization error.
asio::awaitable<Connection> Connections::view(Entry entry) {
    Connection shown{entry.id, entry.name, entry.endpoint, false, ""};
    // The check owns its client, as it runs on the blocking workers and not on this coroutine's
    // executor.
    auto check = [client = transport(entry)] { return client->usable(); };
    auto usable = co_await blocking::run(*workers_.blocking, std::move(check));
    // Two layers: the outer one fails when the check could not be completed, the inner one when it
    // ran and found the authorization unusable.
    if (!usable) {
        shown.detail = "Could not read the T3 credential store.";
    } else if (!*usable) {
        shown.detail = std::move(usable->error());
    } else if (auto failed = problem(entry.id)) {
        shown.detail = std::move(*failed);
    } else {
        shown.connected = true;
        shown.detail = std::string(connected_detail);
    }
    co_return shown;
}

asio::awaitable<Outcome<std::vector<Connection>>> Connections::list() {
    auto all = entries();
    if (!all) {
        co_return std::unexpected(std::move(all.error()));
    }
    // Every view is started before the first is waited for, so they read their credentials at once.
    std::vector<varnel::async::SharedResult<Connection>> views;
    for (auto& e : *all) {
        varnel::async::SharedResult<Connection> shown;
        // The entry is captured so that a view that throws still yields a row with its id, name
        // and endpoint, and one bad connection does not fail the list.
        asio::co_spawn(workers_.executor, view(e),
                       [shown, e](std::exception_ptr error, Connection value) mutable {
                           if (error) {
                               value = Connection{e.id, e.name, e.endpoint, false,
                                                  "Could not read the T3 credential store."};
                           }
                           shown.set(std::move(value));
                       });
        views.push_back(std::move(shown));
    }
    std::vector<Connection> out;
    for (auto& shown : views) {
        co_await shown.async_wait(asio::use_awaitable);
        out.push_back(*shown.peek());
    }
    co_return out;
}

} // namespace varnel_server::handoff::connections
