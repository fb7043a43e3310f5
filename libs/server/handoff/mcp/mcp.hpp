#pragma once
// One MCP session with one T3 server: JSON-RPC 2.0 messages, each its own POST to the endpoint, with the
// bearer token of an earlier pairing. A session is opened with a deadline that bounds every request of it,
// checked for the two tools the handoff needs, used for tool calls, and closed (a DELETE, at most 2 s) when
// it is destroyed. Everything blocks: run it on the blocking pool. One thread at a time.
//
//     auto session = Mcp::open_until(endpoint, token, Mcp::Clock::now() + budget);
//     if (!session) return fail(session.error());
//     if (auto checked = session->check_tools(); !checked) return fail(checked.error());
//     auto projects = session->call("t3_project_list", arguments);
//
// Every failure is one complete sentence for the user; texts about a launch never invite a second task.

#include "common/json_reader.hpp"
#include "server/handoff/mcp/http.hpp"
#include "server/handoff/mcp/url.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::handoff::mcp {

// Called right before a task-launch request is written; a refusal's text is the call's failure and nothing
// is sent. The same type as the handoff transport's guard.
using LaunchGuard = std::shared_ptr<const std::function<std::expected<void, std::string>()>>;

// The protocol versions a T3 server may select, compared byte for byte.
inline constexpr std::string_view accepted_versions[] = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                         "2025-11-25"};
inline constexpr std::size_t max_session_id = 1024;
inline constexpr std::size_t max_catalog_pages = 50;

class Mcp {
public:
    using Clock = std::chrono::steady_clock;

    // Sends `initialize` and `notifications/initialized`; a failed opening closes what it opened.
    [[nodiscard]] static std::expected<Mcp, std::string> open_until(Url endpoint, std::string access_token,
                                                                    Clock::time_point deadline);

    Mcp(Mcp&& other) noexcept;
    Mcp& operator=(Mcp&& other) noexcept;
    Mcp(const Mcp&) = delete;
    Mcp& operator=(const Mcp&) = delete;
    ~Mcp();

    // Whether the catalog offers `t3_thread_launch` with every argument the handoff sends, and
    // `t3_project_list`.
    [[nodiscard]] std::expected<void, std::string> check_tools();
    // The tool's structured result.
    [[nodiscard]] std::expected<varnel::json::Value, std::string>
    call(std::string_view tool, const nlohmann::ordered_json& arguments);
    // One message; without an expected answer it is a notification, whose result is null.
    [[nodiscard]] std::expected<varnel::json::Value, std::string>
    rpc(std::string_view method, const nlohmann::ordered_json& params, bool expects_answer);

    void set_launch_guard(LaunchGuard guard) { launch_guard_ = std::move(guard); }
    // Whether a task-launch request may have reached T3: set once its guard passed, before it is written.
    bool launch_sent() const { return launch_sent_; }
    const std::string& protocol_version() const { return protocol_version_; }
    const std::optional<std::string>& session_id() const { return session_id_; }

private:
    Mcp(Url endpoint, std::string access_token, std::optional<Clock::time_point> deadline);

    void close() noexcept;

    Url endpoint_;
    std::string access_token_;
    std::string protocol_version_ = "2025-03-26";
    std::optional<std::string> session_id_;
    std::optional<Clock::time_point> deadline_;
    Client client_;
    std::uint64_t next_id_ = 1;
    LaunchGuard launch_guard_;
    bool launch_sent_ = false;
};

} // namespace varnel_server::handoff::mcp
