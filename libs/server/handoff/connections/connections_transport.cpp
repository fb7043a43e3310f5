// The connections as the handoff transport: discovery across all of them, each bounded in time, and launches
// routed to exactly the connection a project id names.
#include "common/async/shared_result.hpp"
#include "server/handoff/connections/connections.hpp"
#include "server/handoff/project_id.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace varnel_server::handoff::connections {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view timed_out =
    "T3 project discovery timed out. Check that this server is reachable, then refresh.";

// For refusals made before launch_routed hands anything to a client.
LaunchError not_sent(std::string message) {
    return LaunchError{false, std::move(message)};
}

// The timer lives in the coroutine frame, and its wait is cancelled when the other side of the ||
// in bounded_discovery finishes first.
asio::awaitable<void> sleep_for(std::chrono::milliseconds limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    co_await timer.async_wait(asio::use_awaitable);
}

} // namespace

asio::awaitable<Outcome<std::vector<Project>>>
Connections::bounded_discovery(std::shared_ptr<Client> client) {
    // The || gives a variant whose index names the side that finished, 0 for the discovery and 1
    // for the sleep, and cancels the other. The client is held by value, so it lives as long as
    // this spawned coroutine.
    auto first = co_await (client->projects_with_budget(options_.discovery_limit) ||
                           sleep_for(options_.discovery_limit));
    if (first.index() == 1) {
        co_return std::unexpected(std::string(timed_out));
    }
    co_return std::move(std::get<0>(first));
}

asio::awaitable<Outcome<std::vector<Project>>> Connections::projects() {
    // Held until the coroutine ends, across every wait below.
    const auto shared = co_await connection_lock_.lock_shared();
    auto all = entries();
    if (!all) {
        co_return std::unexpected(std::move(all.error()));
    }
    // Without this case the loops below would do nothing and the function would fail with an empty
    // text.
    if (all->empty()) {
        co_return std::unexpected(
            std::string("Add a named T3 connection in Varnel, then connect with a pairing code."));
    }
    // Every connection is asked before any answer is waited for: one slow server costs its own limit only.
    std::vector<varnel::async::SharedResult<Outcome<std::vector<Project>>>> found;
    for (const auto& e : *all) {
        varnel::async::SharedResult<Outcome<std::vector<Project>>> result;
        asio::co_spawn(workers_.executor, bounded_discovery(transport(e)),
                       [result](std::exception_ptr error, Outcome<std::vector<Project>> value) mutable {
                           // With an exception the value carries no answer, so an error takes its
                           // place. The result must be set on this path too, or the loop below
                           // would wait for it forever.
                           if (error) {
                               value = std::unexpected(
                                   std::string("The T3 connection task stopped unexpectedly."));
                           }
                           result.set(std::move(value));
                       });
        found.push_back(std::move(result));
    }
    std::vector<Project> projects;
    std::vector<std::string> failures;
    bool any_answered = false;
    for (std::size_t i = 0; i < all->size(); ++i) {
        const Entry& e = (*all)[i];
        // Answers are taken in list order whatever order they arrive in, so the projects come out
        // grouped by connection. As all run at once, three unreachable servers cost about one
        // discovery limit, not three.
        co_await found[i].async_wait(asio::use_awaitable);
        auto listed = std::move(*found[i].peek());
        if (!listed) {
            // The line is built before the next statement moves the error text away.
            failures.push_back(e.name + ": " + listed.error());
            set_problem(e.id, std::move(listed.error()));
            continue;
        }
        any_answered = true;
        // Clears a problem left by an earlier discovery, which view() would otherwise go on
        // showing.
        set_problem(e.id, std::nullopt);
        for (auto& p : *listed) {
            // The id is qualified with the connection's id so that resolve() can later find the
            // connection from the project id alone.
            projects.push_back(
                Project{qualify(e.id, p.id), std::move(p.name), std::move(p.workspace_root), e.id, e.name});
        }
    }
    // One answer is enough for success, even an empty list; the failed connections are then
    // recorded only through set_problem. If all fail, their lines are joined: "a: x" and "b: y"
    // become two lines of one message.
    if (!any_answered) {
        std::string text;
        for (const auto& line : failures) {
            text += (text.empty() ? "" : "\n") + line;
        }
        co_return std::unexpected(std::move(text));
    }
    co_return projects;
}

// A grant belongs to one connection, so without a project there is none to ask; namespace_for is
// the call that can answer.
Outcome<std::string> Connections::grant_namespace() {
    return std::unexpected(std::string("Choose a T3 project before checking its authorization."));
}

Outcome<std::string> Connections::namespace_for(const std::string& project_id) {
    auto resolved = resolve(project_id);
    if (!resolved) {
        return std::unexpected(std::move(resolved.error()));
    }
    auto grant = transport(resolved->entry)->grant_namespace();
    if (!grant) {
        return std::unexpected(std::move(grant.error()));
    }
    // The legacy connection's namespace stays bare, while others get their id in front: id "A" and
    // grant "n1" give "A:n1". launch_routed takes off the same prefix, so the two must change
    // together.
    if (resolved->entry.legacy) {
        return std::move(*grant);
    }
    return resolved->entry.id + ":" + *grant;
}

asio::awaitable<Outcome<Receipt>> Connections::launch(Request request, Project project,
                                                      std::string grant_namespace) {
    auto launched =
        co_await launch_checked(std::move(request), std::move(project), std::move(grant_namespace));
    // Keeps only the message; callers that need the rest of LaunchError use launch_checked or
    // launch_guarded.
    if (!launched) {
        co_return std::unexpected(std::move(launched.error().message));
    }
    co_return std::move(*launched);
}

asio::awaitable<std::expected<Receipt, LaunchError>>
Connections::launch_checked(Request request, Project project, std::string grant_namespace) {
    // A guard that always passes lets unguarded launches take the same path as guarded ones; being
    // static, it is built once and shared.
    static const LaunchGuard always =
        std::make_shared<const std::function<Outcome<void>()>>([]() -> Outcome<void> { return {}; });
    co_return co_await launch_guarded(std::move(request), std::move(project), std::move(grant_namespace),
                                      always);
}

asio::awaitable<std::expected<Receipt, LaunchError>> Connections::launch_guarded(Request request,
                                                                                 Project project,
                                                                                 std::string grant_namespace,
                                                                                 LaunchGuard guard) {
    // The lock is taken here, once for the whole chain from launch() down, and held until the
    // client has answered.
    const auto shared = co_await connection_lock_.lock_shared();
    co_return co_await launch_routed(std::move(request), std::move(project), std::move(grant_namespace),
                                     std::move(guard));
}

asio::awaitable<std::expected<Receipt, LaunchError>>
Connections::launch_routed(Request request, Project project, std::string grant_namespace, LaunchGuard guard) {
    if (request.project_id != project.id) {
        co_return std::unexpected(not_sent("The selected T3 project changed. Nothing was launched."));
    }
    auto resolved = resolve(project.id);
    if (!resolved) {
        co_return std::unexpected(not_sent(std::move(resolved.error())));
    }
    if (!resolved->entry.legacy) {
        const std::string prefix = resolved->entry.id + ":";
        // The namespace must come from the connection the project resolves to: for entry "A",
        // "A:n1" is cut to "n1" and "B:n1" is refused. The colon is part of the prefix, so an id
        // that merely begins the same does not match.
        if (!grant_namespace.starts_with(prefix)) {
            co_return std::unexpected(
                not_sent("T3 authorization changed. Check the earlier launch before retrying."));
        }
        grant_namespace.erase(0, prefix.size());
    }
    // Kept before the ids are overwritten, because the client works with its own project ids and
    // the receipt needs the qualified one back.
    const std::string qualified = project.id;
    request.project_id = resolved->project_id;
    project.id = resolved->project_id;
    project.connection_id.reset();
    project.connection_name.reset();
    auto client = transport(resolved->entry);
    auto receipt = co_await client->launch_guarded(std::move(request), std::move(project),
                                                   std::move(grant_namespace), std::move(guard));
    // The client's error is passed on unchanged, not wrapped by not_sent, since the launch may
    // already have gone out by then.
    if (!receipt) {
        co_return std::unexpected(std::move(receipt.error()));
    }
    receipt->project_id = qualified;
    // Puts the connection in front of the project: "Home" and "site" give "Home · site".
    receipt->project_name = resolved->entry.name + " \u00b7 " + receipt->project_name;
    co_return std::move(*receipt);
}

} // namespace varnel_server::handoff::connections
