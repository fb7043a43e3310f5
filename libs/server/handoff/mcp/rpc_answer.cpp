/*
 * Reads the reply to one JSON-RPC message as its bytes arrive, either as a whole body or as a
 * stream of server-sent events. The callbacks from reader record headers, status, bytes and the
 * first matching message in shared members; finish then combines them with how the exchange ended.
 * Headers must be delivered before the head, since on_head looks them up. The callbacks hold a
 * pointer to this object, so it must stay in place until the exchange is over.
 */
#include "server/handoff/mcp/rpc_answer.hpp"

#include "common/text.hpp"
#include "server/handoff/mcp/mcp.hpp"
#include "server/handoff/mcp/rpc_response.hpp"

#include <algorithm>

namespace varnel_server::handoff::mcp {
namespace {

namespace http_client = varnel::http_client;
namespace json = varnel::json;

constexpr std::string_view interrupted = "T3's MCP response was interrupted. Keep the same handoff request.";
constexpr std::string_view too_large = "T3's MCP response was too large.";
constexpr std::string_view no_match = "T3 returned no matching MCP response. Keep the same handoff request.";

// A header value that can be read as text: printable ASCII, spaces and tabs.
bool visible_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return (c >= 0x20 && c < 0x7f) || c == '\t'; });
}

// Covers both line endings, a bare "\n" and "\r\n".
bool is_blank_line(std::string_view line) {
    return line.find_first_not_of("\r\n") == std::string_view::npos;
}

} // namespace

RpcAnswer::RpcAnswer(std::optional<std::uint64_t> id) : id_(id) {}

http_client::BodyReader RpcAnswer::reader() {
    return {
        .head = [this](int status) { return on_head(status); },
        .body = [this](std::string_view bytes) { return on_body(bytes); },
        .fields = [this](const std::vector<http_client::Header>& fields) { on_fields(fields); },
    };
}

void RpcAnswer::on_fields(const std::vector<http_client::Header>& fields) {
    answer_.headers = fields;
}

bool RpcAnswer::on_head(int status) {
    head_seen_ = true;
    answer_.status = status;
    // An id with other characters is ignored as if absent, but a readable one over the bound ends
    // the exchange and fails the call.
    if (const auto session = answer_.header("mcp-session-id"); session && visible_ascii(*session)) {
        if (session->size() > max_session_id) {
            bad_session_ = true;
            return false;
        }
        session_id_ = std::string(*session);
    }
    const bool success = status >= 200 && status <= 299;
    const auto type = answer_.header("content-type");
    // Parameters are cut off before comparing, so "text/event-stream; charset=utf-8" counts as a
    // stream. A notification is never read as one, which is why end_event can dereference id_.
    streamed_ = id_ && success && type && visible_ascii(*type) &&
                type->substr(0, type->find(';')) == "text/event-stream";
    return success;
}

bool RpcAnswer::on_body(std::string_view bytes) {
    // One byte past the bound is let in so that going over it can be detected. A stream is
    // measured by received_, because its bytes are not kept in answer_.body.
    const std::size_t room = max_body + 1 - (streamed_ ? received_ : answer_.body.size());
    bytes = bytes.substr(0, room);
    if (!streamed_) {
        answer_.body.append(bytes);
        return answer_.body.size() <= max_body;
    }
    received_ += bytes.size();
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        // A line may be spread over several chunks: "da" waits in line_ until "ta: 1\n" completes
        // it. The line end is kept, so event_ holds the lines as they were sent.
        line_.append(bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 1));
        if (end == std::string_view::npos) {
            break;
        }
        bytes.remove_prefix(end + 1);
        std::string line = std::move(line_);
        line_.clear();
        if (!on_line(line)) {
            return false;
        }
    }
    // The reader stops one byte past the bound; what it holds then is the stream's last line.
    if (received_ > max_body) {
        failure_ = std::string(too_large);
        return false;
    }
    return true;
}

bool RpcAnswer::on_line(std::string_view line) {
    // Checked on complete lines, not on chunks, because a chunk may end in the middle of a
    // character.
    if (!varnel::text::is_valid_utf8(line)) {
        failure_ = std::string(interrupted);
        return false;
    }
    total_ += line.size();
    if (total_ > max_body) {
        failure_ = std::string(too_large);
        return false;
    }
    if (!is_blank_line(line)) {
        event_.append(line);
        return true;
    }
    return end_event();
}

// Returns false to stop the exchange once the awaited message is found, so a stream the server
// keeps open does not delay the result. Other events are discarded.
bool RpcAnswer::end_event() {
    if (auto message = rpc_response(event_, *id_)) {
        matched_ = std::move(*message);
        return false;
    }
    event_.clear();
    return true;
}

// Settles a stream that ended with neither a match nor a failure. If the body ended normally, a
// last line without a line end and an event without its closing blank line still count; if it
// broke off, the partial event is not used.
std::expected<json::Value, std::string> RpcAnswer::finish_stream(bool ended) {
    if (!failure_ && !matched_) {
        if (!ended) {
            failure_ = std::string(interrupted);
        } else if (!line_.empty()) {
            const std::string last = std::move(line_);
            line_.clear();
            if (on_line(last) && !matched_) {
                static_cast<void>(end_event());
            }
        } else {
            static_cast<void>(end_event());
        }
    }
    if (failure_) {
        return std::unexpected(*failure_);
    }
    if (!matched_) {
        return std::unexpected(std::string(no_match));
    }
    return std::move(*matched_);
}

// Call it once, after the exchange has returned, since it moves the matched message out.
std::expected<json::Value, std::string>
RpcAnswer::finish(const std::expected<int, http_client::Error>& exchange) {
    if (!head_seen_) {
        return std::unexpected(
            "Could not reach T3 Code. If this was a launch, its result may be unknown; retry "
            "only this same handoff request.");
    }
    if (bad_session_) {
        return std::unexpected("T3 returned an invalid MCP session.");
    }
    // Stopped means that a callback returned false. For a whole body the cause is a status outside
    // 2xx or too many bytes, and read_response has its own message for each, so it must not be
    // marked interrupted.
    const bool stopped = !exchange && exchange.error().kind == http_client::Error::Kind::stopped;
    const bool ended = exchange.has_value();
    std::expected<json::Value, std::string> message = json::Value{};
    if (streamed_) {
        // A stop of our own is a match or a failure already noted; any other end before the body's is a
        // break.
        message = finish_stream(ended || (stopped && (matched_ || failure_)));
    } else {
        answer_.interrupted = !ended && !stopped;
        auto text = read_response(answer_);
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        // For a notification a good status is enough; the text of the body is not parsed.
        if (!id_) {
            return json::Value{};
        }
        message = rpc_response(*text, *id_);
    }
    if (!message) {
        return message;
    }
    // Looked for before the result, so a message holding both counts as rejected.
    if (message->find("error") != nullptr) {
        return std::unexpected("T3 rejected the MCP request. Check the connection's access and T3 version.");
    }
    const json::Value* result = message->find("result");
    if (result == nullptr) {
        return std::unexpected("T3 returned an MCP response without a result.");
    }
    return *result;
}

} // namespace varnel_server::handoff::mcp
