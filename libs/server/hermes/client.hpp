#pragma once
// The HTTP client every Hermes request goes through: the base address, the API key, the limits of a streamed
// turn and one HTTP agent (no proxy, statuses left to the caller, 10 s to connect). Shared read-only between
// threads; every request blocks its thread and belongs on the blocking pool.

#include "common/http_client.hpp"
#include "server/hermes/hermes_error.hpp"

#include <chrono>
#include <expected>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::hermes {

inline constexpr std::chrono::seconds connect_limit{10};
// The whole exchange of a session, run, steer, stop or approval request.
inline constexpr std::chrono::seconds short_request_limit{15};
// How much of an answer's body an HTTP status error quotes, in characters.
inline constexpr std::size_t excerpt_chars = 300;

class Client {
public:
    // Every trailing "/" of the base address goes; the limits are those of a streamed turn (none: no limit).
    Client(std::string base_address, std::string key, std::optional<std::chrono::milliseconds> idle_limit,
           std::optional<std::chrono::milliseconds> overall_limit);

    const std::string& base_address() const { return base_; }
    const std::string& key() const { return key_; }
    std::optional<std::chrono::milliseconds> idle_limit() const { return idle_limit_; }
    std::optional<std::chrono::milliseconds> overall_limit() const { return overall_limit_; }
    const varnel::http_client::Agent& agent() const { return agent_; }

    // The base address with the segments appended, each encoded as one path segment.
    [[nodiscard]] std::expected<std::string, HermesError>
    endpoint(std::initializer_list<std::string_view> segments) const;

    // The authorization header with the key; none when the key is empty.
    std::vector<varnel::http_client::Header> authorization() const;

    // One short request: the key, 15 s for the whole exchange, a JSON body written pretty-printed. A request
    // that did not come back maps to an error under the label; the answer's status is the caller's to judge.
    [[nodiscard]] std::expected<varnel::http_client::Response, HermesError>
    short_request(std::string label, std::string method, std::initializer_list<std::string_view> segments,
                  const nlohmann::ordered_json* body) const;

    // Opens the session; one that exists already (409) counts as opened.
    [[nodiscard]] std::expected<void, HermesError> create_session(std::string_view id) const;

private:
    std::string base_;
    std::string key_;
    std::optional<std::chrono::milliseconds> idle_limit_;
    std::optional<std::chrono::milliseconds> overall_limit_;
    varnel::http_client::Agent agent_;
};

// The answer when its status is 200 to 299; else an HTTP status error quoting the start of its body.
[[nodiscard]] std::expected<varnel::http_client::Response, HermesError>
successful(std::string label, varnel::http_client::Response answer);

// The first `excerpt_chars` characters of a body; a body that is not UTF-8 text counts as empty.
std::string excerpt(std::string_view body);

// Whether a GET of the URL answers with a success status within 2 s.
bool reachable(const std::string& url);

// Whether sending the key to this base address lets it cross the network unencrypted: plain http to a host
// other than this computer.
bool key_goes_in_clear(std::string_view base_address, std::string_view key);

} // namespace varnel_server::hermes
