/*
 * Finds the JSON-RPC message with a given id in a body that is either one JSON value or a run of
 * Server-Sent Events. rpc_response tries the whole body as JSON first; if that does not parse, it
 * turns CRLF into LF, cuts the text at blank lines and parses the joined data lines of each event.
 * Both routes judge a message with answers and share one failure text.
 */
#include "server/handoff/mcp/rpc_response.hpp"

#include <string>

namespace varnel_server::handoff::mcp {
namespace {

namespace json = varnel::json;

constexpr std::string_view no_match =
    "T3 returned no matching MCP response. A launch result may be unknown; keep the same request.";

std::string without_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

// The event's data lines, their "data:" and one space after it taken off, joined with line feeds.
std::string event_data(std::string_view event) {
    std::string data;
    // Tracked apart from data.empty() because an empty first data line still earns its line feed:
    // "data:" followed by "data: x" gives a line feed and then x.
    bool first = true;
    while (!event.empty()) {
        const auto end = event.find('\n');
        std::string_view line = event.substr(0, end);
        event.remove_prefix(end == std::string_view::npos ? event.size() : end + 1);
        if (!line.starts_with("data:")) {
            continue;
        }
        line.remove_prefix(5);
        if (line.starts_with(' ')) {
            line.remove_prefix(1);
        }
        if (!first) {
            data.push_back('\n');
        }
        data.append(line);
        first = false;
    }
    return data;
}

} // namespace

bool answers(const json::Value& message, std::uint64_t id) {
    if (!message.is(json::Kind::object)) {
        return false;
    }
    const json::Value* found = message.find("id");
    if (found == nullptr || !found->is(json::Kind::number)) {
        return false;
    }
    const auto* whole = std::get_if<std::uint64_t>(&found->number);
    return whole != nullptr && *whole == id;
}

std::expected<json::Value, std::string> rpc_response(std::string_view body, std::uint64_t id) {
    // A body that parses as a whole is decided here: with a different id it fails at once and is
    // not tried as events.
    if (auto whole = json::parse(body, {.quote_input = false})) {
        if (answers(*whole, id)) {
            return std::move(*whole);
        }
        return std::unexpected(std::string(no_match));
    }
    // Events are cut at two line feeds in a row, which CRLF line ends would hide.
    const std::string text = without_crlf(body);
    std::string_view rest = text;
    while (true) {
        const auto end = rest.find("\n\n");
        const std::string_view piece = rest.substr(0, end);
        if (auto message = json::parse(event_data(piece), {.quote_input = false});
            message && answers(*message, id)) {
            return std::move(*message);
        }
        // The last piece has been tried by now, so an event counts even without a blank line after
        // it.
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 2);
    }
    return std::unexpected(std::string(no_match));
}

} // namespace varnel_server::handoff::mcp
