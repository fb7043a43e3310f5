#pragma once
// The drawer's manager of named T3 connections, as plain state: the list the local server knows, the targets
// answer's suggestions and remembered target, the chosen target and its select, the connection form and the
// flags of the request in flight. The Panel owns one and drives it on the UI thread; the requests are the
// caller's, built here from what the form holds.
//
//     auto change = connection_change(ConnectionAction::Rename, "c 1", R"({"name":"Work"})");
//     // PATCH /handoff/t3/connections/c%201

#include "records/t3_connection_records.hpp"
#include "view/model/handoff/choice.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_desktop::view::model::handoff::connections {

using Connection = records::T3Connection;
using Suggestion = records::T3Suggestion;
using Targets = records::HandoffTargets;

inline constexpr std::string_view copy_markdown_target = "copy-markdown";
inline constexpr std::string_view connections_path = "/handoff/t3/connections";
inline constexpr std::string_view name_placeholder = "e.g. Work laptop";
inline constexpr std::string_view endpoint_placeholder = "https://t3.example.com/mcp";
inline constexpr std::string_view code_placeholder = "One-time pairing code";
inline constexpr std::string_view name_text = "Use a connection name between 1 and 80 characters.";
inline constexpr std::string_view endpoint_text = "Use an HTTPS T3 server URL, or HTTP on localhost. Do not "
                                                  "include credentials, query parameters or fragments.";
inline constexpr std::string_view code_text = "Enter a fresh pairing code from this T3 instance.";

enum class ConnectionAction : std::uint8_t { Add, Rename, Pair, Remove };

// One change request: its method, its path under the server base address and its JSON body (none for a
// removal).
struct ConnectionChange {
    ConnectionAction action = ConnectionAction::Add;
    std::string method;
    std::string path;
    std::optional<std::string> body;
};

struct Connections {
    std::vector<Connection> connections{};
    std::vector<Suggestion> suggestions{};
    std::optional<std::string> recent_target{};
    std::optional<std::string> selected_target{};
    std::optional<std::string> error{};
    Select target_select{};
    std::string name_input{};
    std::string endpoint_input{};
    std::string code_input{};
    bool busy = false;    // a change request is in flight
    bool loading = false; // a list load is in flight
    bool choices_dirty = true;
    bool target_settled = false;
    bool reset_projects = false;
    bool form_open = false;
    bool adding = false;
    bool confirm_remove = false;
    bool remembering = false;
    std::optional<std::string> pending_target{};

    [[nodiscard]] const Connection* find(const std::optional<std::string>& id) const;
};

// The request of `action` on the connection `id` (an `Add` ignores it), the id encoded as one path segment.
[[nodiscard]] ConnectionChange connection_change(ConnectionAction action, std::string_view id,
                                                 std::optional<std::string> body);

// A name of 1 to 80 Unicode scalar values, given trimmed.
[[nodiscard]] bool valid_name(std::string_view name);

} // namespace varnel_desktop::view::model::handoff::connections
