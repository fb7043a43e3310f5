/*
 * Holds a JSON-RPC session with an MCP server over HTTP. Each message goes through rpc, which adds
 * the token, protocol version and session id, applies the deadline and lets an RpcAnswer read the
 * reply. open_until performs the handshake that check_tools and call rely on. The session id is
 * learned from reply headers and carried from one message to the next, until close gives it up
 * with a DELETE when the object is destroyed or assigned over.
 */
#include "server/handoff/mcp/mcp.hpp"

#include "server/handoff/mcp/fields.hpp"
#include "server/handoff/mcp/rpc_answer.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

namespace varnel_server::handoff::mcp {
namespace {

namespace http_client = varnel::http_client;
namespace json = varnel::json;
using ordered_json = nlohmann::ordered_json;

constexpr std::string_view launch_tool = "t3_thread_launch";
constexpr std::string_view project_tool = "t3_project_list";
// check_tools demands all of these in the launch tool's input schema, so a name added here makes
// servers that lack it unusable.
constexpr std::string_view launch_properties[] = {"clientRequestId",  "projectId",   "title",
                                                  "message",          "runtimeMode", "interactionMode",
                                                  "workspaceStrategy"};

// Recognises a launch by the message itself, so the guard in rpc also covers a caller that uses
// rpc directly instead of call.
bool is_launch(std::string_view method, const ordered_json& params) {
    if (method != "tools/call" || !params.is_object()) {
        return false;
    }
    const auto name = params.find("name");
    return name != params.end() && name->is_string() && name->get_ref<const std::string&>() == launch_tool;
}

// The tool must be a JSON object; check_tools ensures this by finding its name first. Only the
// presence of each property is tested, not its type.
bool offers_launch_arguments(const json::Value& tool) {
    const json::Value* schema = tool.find("inputSchema");
    const json::Value* properties =
        schema != nullptr && schema->is(json::Kind::object) ? schema->find("properties") : nullptr;
    return properties != nullptr && properties->is(json::Kind::object) &&
           std::ranges::all_of(launch_properties,
                               [&](std::string_view key) { return properties->find(key) != nullptr; });
}

// A lookup that can be applied to a value of any kind: one that is not an object simply has no
// members.
const json::Value* member(const json::Value& value, std::string_view key) {
    return value.is(json::Kind::object) ? value.find(key) : nullptr;
}

} // namespace

Mcp::Mcp(Url endpoint, std::string access_token, std::optional<Clock::time_point> deadline)
    : endpoint_(std::move(endpoint)), access_token_(std::move(access_token)), deadline_(deadline),
      client_(http()) {}

// The session id is exchanged, not just moved, because a moved-from optional still holds a value.
// The source's destructor would then send a DELETE for the session that now belongs to this
// object.
Mcp::Mcp(Mcp&& other) noexcept
    : endpoint_(std::move(other.endpoint_)), access_token_(std::move(other.access_token_)),
      protocol_version_(std::move(other.protocol_version_)),
      session_id_(std::exchange(other.session_id_, {})), deadline_(other.deadline_),
      client_(std::move(other.client_)), next_id_(other.next_id_),
      launch_guard_(std::move(other.launch_guard_)), launch_sent_(other.launch_sent_) {}

Mcp& Mcp::operator=(Mcp&& other) noexcept {
    if (this != &other) {
        // The old session has to be closed first, while the endpoint, token and protocol version
        // that its DELETE needs are still in place.
        close();
        endpoint_ = std::move(other.endpoint_);
        access_token_ = std::move(other.access_token_);
        protocol_version_ = std::move(other.protocol_version_);
        session_id_ = std::exchange(other.session_id_, {});
        deadline_ = other.deadline_;
        client_ = std::move(other.client_);
        next_id_ = other.next_id_;
        launch_guard_ = std::move(other.launch_guard_);
        launch_sent_ = other.launch_sent_;
    }
    return *this;
}

Mcp::~Mcp() {
    close();
}

std::expected<Mcp, std::string> Mcp::open_until(Url endpoint, std::string access_token,
                                                Clock::time_point deadline) {
    // Each early return below destroys this object, which closes the session if T3 had already
    // assigned an id.
    Mcp session(std::move(endpoint), std::move(access_token), deadline);
    const ordered_json params = {{"protocolVersion", "2025-03-26"},
                                 {"capabilities", ordered_json::object()},
                                 {"clientInfo", {{"name", "Varnel"}, {"version", "0.1.0"}}}};
    auto result = session.rpc("initialize", params, true);
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    auto version = required(*result, "protocolVersion");
    if (!version) {
        return std::unexpected(std::move(version.error()));
    }
    if (std::ranges::find(accepted_versions, *version) == std::end(accepted_versions)) {
        return std::unexpected("T3 selected an unsupported MCP protocol version.");
    }
    // Stored before the notification goes out, so that message and all later ones carry the
    // version T3 selected; initialize itself was sent with the default.
    session.protocol_version_ = std::move(*version);
    if (auto initialized = session.rpc("notifications/initialized", ordered_json::object(), false);
        !initialized) {
        return std::unexpected(std::move(initialized.error()));
    }
    return session;
}

std::expected<json::Value, std::string> Mcp::rpc(std::string_view method, const ordered_json& params,
                                                 bool expects_answer) {
    // A notification uses up a number too, though it sends none: initialize is 1, the notification
    // after it takes 2, and the first tools/list is 3. Gaps do no harm, since an answer only has
    // to match its own request.
    const std::uint64_t id = next_id_++;
    ordered_json message = {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
    if (expects_answer) {
        message["id"] = id;
    }
    // The replace handler substitutes invalid UTF-8 in the message; with the library's default,
    // dump would throw.
    http_client::Request request{
        .method = "POST",
        .url = endpoint_.text(),
        .headers = {{"Authorization", "Bearer " + access_token_},
                    {"Accept", "application/json, text/event-stream"},
                    {"MCP-Protocol-Version", protocol_version_}},
        .body = message.dump(-1, ' ', false, ordered_json::error_handler_t::replace),
        .limits = {},
    };
    if (session_id_) {
        // An empty id T3 gave is sent back empty.
        request.headers.push_back({"Mcp-Session-Id", *session_id_, true});
    }
    request.headers.push_back({"Content-Type", "application/json"});
    // The limit is what remains of the session's time, so successive requests share one budget.
    // Rounding up matters at the end: 0.4 ms left becomes 1 ms, where truncation would give a
    // limit of zero.
    if (deadline_) {
        const auto left = *deadline_ - Clock::now();
        if (left <= Clock::duration::zero()) {
            return std::unexpected("T3 operation timed out before the next request could be sent.");
        }
        request.limits.overall = std::chrono::ceil<Duration>(left);
    }
    // This comes after the deadline check and directly before the exchange, so a launch that timed
    // out or was refused by the guard leaves launch_sent_ unchanged. Once set, the flag stays set
    // for the session, even when the exchange then fails, because T3 may have received the
    // request.
    if (is_launch(method, params)) {
        if (launch_guard_ && *launch_guard_) {
            if (auto allowed = (*launch_guard_)(); !allowed) {
                return std::unexpected(std::move(allowed.error()));
            }
        }
        launch_sent_ = true;
    }
    RpcAnswer answer(expects_answer ? std::optional<std::uint64_t>(id) : std::nullopt);
    const auto exchange = client_.stream(std::move(request), answer.reader());
    auto outcome = answer.finish(exchange);
    // Taken over even when the outcome is a failure, so that close can still end a session T3
    // created. A reply without an id keeps the current one.
    if (answer.session_id()) {
        session_id_ = answer.session_id();
    }
    return outcome;
}

// Reads the catalog page by page and decides at the last page, which has a missing or null
// nextCursor. The two tools may therefore be on different pages.
std::expected<void, std::string> Mcp::check_tools() {
    std::optional<std::string> cursor;
    std::set<std::string> seen;
    std::size_t pages = 0;
    bool launch_usable = false;
    bool projects_listed = false;
    while (true) {
        const ordered_json params = cursor ? ordered_json{{"cursor", *cursor}} : ordered_json::object();
        auto result = rpc("tools/list", params, true);
        if (!result) {
            return std::unexpected(std::move(result.error()));
        }
        const json::Value* tools = member(*result, "tools");
        if (tools == nullptr || !tools->is(json::Kind::array)) {
            return std::unexpected("T3 returned an invalid tool catalog.");
        }
        for (const json::Value& tool : tools->elements) {
            const json::Value* name = member(tool, "name");
            // An entry without a usable name is skipped and does not spoil the rest of the
            // catalog.
            if (name == nullptr || !name->is(json::Kind::string)) {
                continue;
            }
            if (name->text == launch_tool) {
                // If the tool is listed more than once, the last entry decides.
                launch_usable = offers_launch_arguments(tool);
            } else if (name->text == project_tool) {
                projects_listed = true;
            }
        }
        const json::Value* next = member(*result, "nextCursor");
        if (next == nullptr || next->is(json::Kind::null)) {
            if (launch_usable && projects_listed) {
                return {};
            }
            return std::unexpected("T3 does not expose the supported idempotent task-launch tools. Update T3 "
                                   "Code or authorize orchestration access.");
        }
        // A cursor seen before would make the loop go round the same pages, so a repeat is an
        // error.
        if (!next->is(json::Kind::string) || !seen.insert(next->text).second) {
            return std::unexpected("T3 returned an invalid tool catalog cursor.");
        }
        // Counts pages that point to another one: a catalog of exactly 50 pages is accepted, but a
        // 50th page with a further cursor is refused.
        if (++pages == max_catalog_pages) {
            return std::unexpected("T3 returned too many tool catalog pages.");
        }
        cursor = next->text;
    }
}

// Tries the sources of a result in order: a reported tool error, then structuredContent, then JSON
// inside the text entries of content.
std::expected<json::Value, std::string> Mcp::call(std::string_view tool, const ordered_json& arguments) {
    const ordered_json params = {{"name", tool}, {"arguments", arguments}};
    auto result = rpc("tools/call", params, true);
    if (!result) {
        return result;
    }
    // A missing isError, or one that is not a boolean, counts as no error.
    if (const json::Value* failed = member(*result, "isError");
        failed != nullptr && failed->is(json::Kind::boolean) && failed->boolean) {
        return std::unexpected(fmt::format("T3 could not complete {}. Check T3 for details; retry this same "
                                           "request rather than creating another task.",
                                           tool));
    }
    if (const json::Value* structured = member(*result, "structuredContent")) {
        return *structured;
    }
    if (const json::Value* content = member(*result, "content");
        content != nullptr && content->is(json::Kind::array)) {
        for (const json::Value& entry : content->elements) {
            const json::Value* type = member(entry, "type");
            const json::Value* text = member(entry, "text");
            if (type == nullptr || !type->is(json::Kind::string) || type->text != "text" || text == nullptr ||
                !text->is(json::Kind::string)) {
                continue;
            }
            // Text that does not parse as JSON is passed over, and the first entry that does parse
            // is the result.
            if (auto value = json::parse(text->text, {.quote_input = false})) {
                return std::move(*value);
            }
        }
    }
    return std::unexpected("T3 returned no structured tool result.");
}

void Mcp::close() noexcept {
    // Clearing the id first makes a second close do nothing.
    auto session = std::exchange(session_id_, {});
    if (!session) {
        return;
    }
    try {
        // A separate client with short limits, because the session's own could hold up a
        // destructor for as long as 120 s. The session's deadline is not applied, so closing still
        // works after it has passed.
        const Client closer(std::chrono::seconds(2), std::chrono::seconds(2));
        const http_client::Request request{
            .method = "DELETE",
            .url = endpoint_.text(),
            .headers = {{"Authorization", "Bearer " + access_token_},
                        {"Mcp-Session-Id", *session, true},
                        {"MCP-Protocol-Version", protocol_version_}},
            .body = std::nullopt,
            .limits = {},
        };
        // The answer and any failure are of no use: the session is over on this side either way.
        static_cast<void>(closer.fetch(request));
    } catch (...) {
        // A close that cannot even be attempted leaves T3 to expire the session.
    }
}

} // namespace varnel_server::handoff::mcp
