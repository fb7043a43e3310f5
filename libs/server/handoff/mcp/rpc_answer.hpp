#pragma once
// The answer to one JSON-RPC message as it arrives: its session id, then its body read whole (up to one byte
// past 2 MiB) or, for a 2xx event stream, line by line until the event that answers the message's id, so a
// stream kept open does not hold the call.

#include "common/http_client.hpp"
#include "common/json_reader.hpp"
#include "server/handoff/mcp/http.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::handoff::mcp {

class RpcAnswer {
public:
    // `id` is none for a notification, whose body is only read, never searched.
    explicit RpcAnswer(std::optional<std::uint64_t> id);

    RpcAnswer(const RpcAnswer&) = delete;
    RpcAnswer& operator=(const RpcAnswer&) = delete;

    // The reader to hand the exchange; it refers to this object.
    varnel::http_client::BodyReader reader();

    // What the session's id becomes: none keeps the one it has.
    const std::optional<std::string>& session_id() const { return session_id_; }
    // The message that answered (null for a notification), or the failure, once `exchange` is the outcome of
    // the exchange the reader went through.
    [[nodiscard]] std::expected<varnel::json::Value, std::string>
    finish(const std::expected<int, varnel::http_client::Error>& exchange);

private:
    bool on_head(int status);
    bool on_body(std::string_view bytes);
    void on_fields(const std::vector<varnel::http_client::Header>& fields);
    // False once the reading is over: a match, or a failure.
    bool on_line(std::string_view line);
    bool end_event();
    [[nodiscard]] std::expected<varnel::json::Value, std::string> finish_stream(bool ended);

    std::optional<std::uint64_t> id_;
    Answer answer_;
    bool head_seen_ = false;
    bool bad_session_ = false;
    bool streamed_ = false;
    std::optional<std::string> session_id_;
    // Of a streamed answer:
    std::string line_;
    std::string event_;
    std::size_t received_ = 0;
    std::size_t total_ = 0;
    std::optional<varnel::json::Value> matched_;
    std::optional<std::string> failure_;
};

} // namespace varnel_server::handoff::mcp
