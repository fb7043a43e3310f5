/*
 * Starts one task in T3 and sorts each failure by whether the task may exist all the same. The
 * coroutine fixes a deadline, moves the request onto the blocking pool and waits for the result.
 * The blocking part reads the credentials, compares their namespace with the one the caller
 * expects, opens a session, checks its tools and then makes the launch call. Failures before that
 * call are certain, a failed call is judged by what the session sent, and a faulty answer is
 * uncertain.
 */
#include "common/json_reader.hpp"
#include "common/time.hpp"
#include "server/blocking.hpp"
#include "server/handoff/mcp/fields.hpp"
#include "server/handoff/mcp/mcp.hpp"
#include "server/handoff/t3_client/t3.hpp"
#include "server/handoff/t3_client/t3_inner.hpp"

#include <nlohmann/json.hpp>

namespace varnel_server::handoff::t3_client {
namespace {

using Launched = std::expected<Receipt, LaunchError>;
using nlohmann::ordered_json;
namespace json = varnel::json;

// Counted in bytes. A longer status is not cut: receipt_of replaces it whole, so 64 bytes pass and
// 65 become "created".
constexpr std::size_t max_status_bytes = 64;

LaunchError certain(std::string message) {
    return {.uncertain = false, .message = std::move(message)};
}

LaunchError uncertain(std::string message) {
    return {.uncertain = true, .message = std::move(message)};
}

// The same request always carries the same client request id, so that T3 recognises a retry of it.
ordered_json launch_arguments(const Request& request) {
    const bool works_at_once = request.interaction_mode == InteractionMode::work;
    return {
        {"projectId", request.project_id},
        {"title", request.title},
        {"message", request.prompt},
        {"runtimeMode", "approval-required"},
        {"interactionMode", works_at_once ? "default" : "plan"},
        {"workspaceStrategy", {{"type", "worktree"}, {"baseRef", "HEAD"}, {"startFromOrigin", false}}},
        {"clientRequestId", "varnel-" + request.request_id},
    };
}

// Null for a missing member and for one of another kind alike, so callers treat both as absent.
const json::Value* string_member(const json::Value& answer, std::string_view key) {
    const json::Value* value = answer.find(key);
    return value != nullptr && value->is(json::Kind::string) ? value : nullptr;
}

// T3 accepted the launch: whatever is wrong with its answer now, the task may exist.
[[nodiscard]] Launched receipt_of(const json::Value& answer, const Project& project) {
    auto project_id = mcp::required(answer, "projectId");
    if (!project_id) {
        return std::unexpected(uncertain(std::move(project_id.error())));
    }
    if (*project_id != project.id) {
        return std::unexpected(
            uncertain("T3 returned a handoff for a different project. Check T3 before retrying."));
    }
    auto thread_id = mcp::required(answer, "threadId");
    if (!thread_id) {
        return std::unexpected(uncertain(std::move(thread_id.error())));
    }
    // The link is optional: a missing or rejected one leaves the URL empty and the receipt still
    // succeeds, unlike the ids, whose absence fails it.
    std::optional<std::string> thread_url;
    if (const json::Value* link = string_member(answer, "link");
        link && safe_thread_link(link->text, *thread_id)) {
        thread_url = link->text;
    }
    auto run_id = mcp::required(answer, "runId");
    if (!run_id) {
        return std::unexpected(uncertain(std::move(run_id.error())));
    }
    const json::Value* status = string_member(answer, "status");
    return Receipt{
        .thread_id = std::move(*thread_id),
        .run_id = std::move(*run_id),
        .project_id = project.id,
        .project_name = project.name,
        .thread_url = std::move(thread_url),
        .created_at = varnel::time::now_iso(),
        .status = status != nullptr && status->text.size() <= max_status_bytes ? status->text : "created",
    };
}

[[nodiscard]] Launched launch_blocking(const T3& client, const Request& request, const Project& project,
                                       const std::string& expected_namespace, LaunchGuard guard,
                                       mcp::Mcp::Clock::time_point deadline) {
    // Read once: the namespace check and the session below use this same token, so a pairing that
    // finishes in between cannot put a different authorization behind the check.
    auto authorization = client.credentials();
    if (!authorization) {
        return std::unexpected(certain(std::move(authorization.error())));
    }
    const auto& [endpoint, credentials] = *authorization;
    if (grant_namespace_of(endpoint.text(), credentials.access_token) != expected_namespace) {
        return std::unexpected(certain("T3 authorization changed. Check the earlier handoff in T3; it cannot "
                                       "safely be replayed with a different authorization."));
    }
    auto session = mcp::Mcp::open_until(endpoint, credentials.access_token, deadline);
    if (!session) {
        return std::unexpected(certain(std::move(session.error())));
    }
    if (auto checked = session->check_tools(); !checked) {
        return std::unexpected(certain(std::move(checked.error())));
    }
    // Set after the tool check and before the launch, the one call made here with the guard in
    // place.
    session->set_launch_guard(std::move(guard));
    auto answer = session->call("t3_thread_launch", launch_arguments(request));
    if (!answer) {
        // The error text alone does not tell whether the request left. The session does, so a
        // failure before sending stays certain and one after it is uncertain.
        return std::unexpected(
            LaunchError{.uncertain = session->launch_sent(), .message = std::move(answer.error())});
    }
    return receipt_of(*answer, project);
}

} // namespace

boost::asio::awaitable<Launched> T3::launch_guarded(Request request, Project project,
                                                    std::string expected_namespace, LaunchGuard guard) const {
    auto launching = launch_with_budget(std::move(request), std::move(project), std::move(expected_namespace),
                                        std::move(guard), launch_budget);
    co_return co_await std::move(launching);
}

boost::asio::awaitable<Launched> T3::launch_with_budget(Request request, Project project,
                                                        std::string expected_namespace, LaunchGuard guard,
                                                        Duration budget) const {
    // Taken before the work is queued, so time spent waiting for a pool thread counts against the
    // budget.
    const auto deadline = mcp::Mcp::Clock::now() + budget;
    // The work owns everything it reads, since it runs on the pool, and is mutable because the
    // guard is moved out of it.
    auto work = [client = *this, request = std::move(request), project = std::move(project),
                 expected_namespace = std::move(expected_namespace), guard = std::move(guard),
                 deadline]() mutable {
        return launch_blocking(client, request, project, expected_namespace, std::move(guard), deadline);
    };
    auto ran = co_await blocking::run(inner_->blocking, std::move(work));
    // Work that stopped may have done so after the launch was sent, so the failure has to count as
    // uncertain.
    if (!ran) {
        co_return std::unexpected(uncertain(std::string(task_stopped)));
    }
    co_return std::move(*ran);
}

} // namespace varnel_server::handoff::t3_client
