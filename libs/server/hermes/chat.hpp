#pragma once
// The chat request of a Hermes turn, which both chat endpoints take, and the plain (not streamed) chat that a
// turn falls back to when its stream ended without a usable reply.

#include "common/http_client.hpp"
#include "server/hermes/client.hpp"
#include "server/worker_interfaces.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::hermes {

// How long a streamed chat may wait for its answer's head.
inline constexpr std::chrono::seconds stream_head_limit{60};
// The most of a plain chat answer that is read.
inline constexpr std::size_t chat_answer_bytes = 10 * 1024 * 1024;

struct ChatBody {
    std::string message; // the text behind its source lines
    std::optional<std::string> model;

    // The JSON text: message, the reply-format instruction, and the model with its lock when one is chosen.
    std::string json() const;
};

ChatBody chat_body(const traits::Source& source, std::string_view text, std::optional<std::string> model);

// A POST of the body under the base address, with the key and the given limits. Fails only for a bad address.
[[nodiscard]] std::expected<varnel::http_client::Request, HermesError>
chat_request(const Client& client, std::initializer_list<std::string_view> segments, const ChatBody& body,
             varnel::http_client::Limits limits);

// The limits of a streamed chat: the client's overall and idle limits, 60 s to the answer's head.
varnel::http_client::Limits stream_limits(const Client& client);

// The answer of the plain chat endpoint, read strictly, as a finished turn.
[[nodiscard]] std::expected<traits::Dispatched, HermesError> read_chat_answer(std::string_view body);

// One plain chat exchange in the session. Blocking.
[[nodiscard]] std::expected<traits::Dispatched, HermesError>
chat_once(const Client& client, std::string_view session, const ChatBody& body);

} // namespace varnel_server::hermes
