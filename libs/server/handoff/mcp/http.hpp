#pragma once
// The HTTP client every conversation with a T3 server goes through, and the reading of its answers.
//
// Settings: no proxy (the environment's settings ignored), certificates and host names always checked (there
// is no switch to turn that off), 5 s to connect, 120 s for the whole exchange unless a request gives its own
// limit, redirects never followed (a 3xx answer is handed back like any other) and error statuses handed back
// as answers. A body is read up to one byte past its 2 MiB bound, never further.
//
//     const auto client = http();
//     const auto answer = client.fetch(request);        // none: no answer head arrived
//     if (!answer) return fail("Could not reach …");
//     auto value = json_response(*answer);               // the texts of the table below

#include "common/http_client.hpp"
#include "common/json_reader.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel_server::handoff::mcp {

using Duration = std::chrono::milliseconds;

inline constexpr std::size_t max_body = 2 * 1024 * 1024;

// An answer whose head arrived. Its body is read only when the status is 2xx.
struct Answer {
    int status = 0;
    std::vector<varnel::http_client::Header> headers;
    std::string body;         // at most max_body + 1 bytes
    bool interrupted = false; // the body's reading failed after the head

    // The value of the first header field of this name (any letter case).
    std::optional<std::string_view> header(std::string_view name) const;
};

class Client {
public:
    Client(Duration overall, Duration connect);

    // The request's own overall limit, when it has one, replaces the client's.
    [[nodiscard]] std::optional<Answer> fetch(varnel::http_client::Request request) const;
    // For readers of their own (a streamed answer): the exchange with the client's limits.
    [[nodiscard]] std::expected<int, varnel::http_client::Error>
    stream(varnel::http_client::Request request, const varnel::http_client::BodyReader& reader) const;

private:
    varnel::http_client::Request limited(varnel::http_client::Request request) const;

    varnel::http_client::Agent agent_;
    Duration overall_;
};

// A client with the settings above.
Client http();

[[nodiscard]] std::expected<std::string, std::string> read_response(const Answer& answer);
[[nodiscard]] std::expected<varnel::json::Value, std::string> json_response(const Answer& answer);

} // namespace varnel_server::handoff::mcp
