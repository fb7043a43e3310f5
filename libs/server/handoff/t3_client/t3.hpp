#pragma once
// The client of one T3 Code server, one per named connection, kept for the life of the server: it pairs the
// server with a one-time code, discovers its projects, names the authorization a launch goes out under (the
// grant namespace) and launches a handoff as a T3 task exactly as prepared.
//
// It keeps no MCP session between operations (each launch and each discovery opens, checks, uses and closes
// its own) and no copy of the credentials (they are read from the connection's credential store at every
// use). Network and store work runs on the blocking pool; a launch and a discovery each have a budget that
// becomes their session's deadline. Copies of a `T3` share one client.
//
//     T3 t3(runtime.blocking(), endpoint_text, data_dir / "t3-credentials" / (id + ".json"));
//     if (auto paired = co_await t3.pair(typed_code); !paired) …
//     auto projects = co_await t3.projects_with_budget(std::chrono::seconds(12));
//     auto receipt = co_await t3.launch_guarded(request, project, expected_namespace, guard);
//     if (!receipt && receipt.error().uncertain) … // the task may exist: never send another request

#include "server/handoff/mcp/url.hpp"
#include "server/handoff/records.hpp"
#include "server/handoff/t3/credential_store.hpp"
#include "server/handoff/t3/credentials.hpp"
#include "server/handoff/t3/keyring.hpp"
#include "server/handoff/t3_client/safe_thread_link.hpp"
#include "server/handoff/transport.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::handoff::t3_client {

using Duration = std::chrono::milliseconds;

// A launch's whole time, every MCP request of it included.
inline constexpr Duration launch_budget = std::chrono::seconds(120);
// Stored credentials expiring within this many seconds count as expired: a launch must not start on a token
// that dies while it runs.
inline constexpr std::uint64_t expiry_margin_seconds = 10;

inline constexpr std::string_view pairing_prompt =
    "Connect this T3 instance with a pairing code from its Settings → Sharing & access. Varnel requests "
    "Supervised access; read-only access cannot start tasks.";
inline constexpr std::string_view task_stopped = "The T3 connection task stopped unexpectedly.";

// The stored authorization of the client's endpoint, as `T3::credentials` found it usable.
struct Authorization {
    mcp::Url endpoint;
    t3::Credentials credentials;
};

// Where the client's credential store keeps its values; tests give a keyring and lock wait of their own.
struct Backing {
    std::shared_ptr<const t3::Keyring> keyring = t3::secret_service();
    t3::LockWait wait{};
};

class T3 {
public:
    // Never fails: an endpoint that breaks the endpoint rule, or a store that cannot be made, is kept as its
    // error text, which every operation then returns.
    T3(boost::asio::thread_pool& blocking, std::string_view endpoint,
       const std::filesystem::path& credential_path, Backing backing = {});

    // The endpoint and its stored, unexpired credentials; else the text that tells the user what to do
    // (pair, pair again, or the store's own failure). Blocking.
    [[nodiscard]] Outcome<Authorization> credentials() const;
    // The grant namespace of the current credentials. Blocking.
    [[nodiscard]] Outcome<std::string> grant_namespace() const;

    // Pairs with the code as the user typed it. The attempt runs as a task of its own: a caller that stops
    // waiting leaves it to finish, store its credentials and record its outcome. One attempt at a time; a
    // second one while the first runs is refused at once.
    [[nodiscard]] boost::asio::awaitable<Outcome<void>> pair(std::string typed_code) const;

    // The server's projects, without connection fields. Callers that come while a discovery runs join it and
    // get its result; a result once handed out is never handed out again.
    [[nodiscard]] boost::asio::awaitable<Outcome<std::vector<Project>>>
    projects_with_budget(Duration budget) const;

    // `launch_with_budget` with the launch budget.
    [[nodiscard]] boost::asio::awaitable<std::expected<Receipt, LaunchError>>
    launch_guarded(Request request, Project project, std::string expected_namespace, LaunchGuard guard) const;
    // Launches the request into the project (only its id and name are used) when the current credentials
    // still have the expected namespace; the guard is asked right before the launch request is written.
    [[nodiscard]] boost::asio::awaitable<std::expected<Receipt, LaunchError>>
    launch_with_budget(Request request, Project project, std::string expected_namespace, LaunchGuard guard,
                       Duration budget) const;

    // The connection's credential store, or the text of why there is none (the registry removes a
    // connection's credentials through it).
    [[nodiscard]] const Outcome<t3::CredentialStore>& store() const;
    // The normalised endpoint, or the endpoint rule's text.
    [[nodiscard]] const Outcome<mcp::Url>& url() const;

    struct Inner;

private:
    std::shared_ptr<Inner> inner_;
};

// Lower-case hex SHA-256 of the endpoint text, one zero byte and the access token.
std::string grant_namespace_of(std::string_view endpoint, std::string_view access_token);

} // namespace varnel_server::handoff::t3_client
