/*
 * Runs HTTP exchanges under fixed limits and turns their answers into text or JSON. Both fetch and
 * stream go through limited, so neither can follow a redirect or run without an overall limit.
 * fetch collects an answer and records how its reading ended; json_response builds on
 * read_response, which turns that record and the status into either the body or a message for the
 * user.
 */
#include "server/handoff/mcp/http.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace varnel_server::handoff::mcp {
namespace {

namespace http_client = varnel::http_client;

// Folds ASCII letters only and independently of the locale; other bytes must match exactly, and so
// must the lengths.
bool same_without_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

} // namespace

// The view points into this answer's headers, so it must not be used after they change or the
// answer is gone.
std::optional<std::string_view> Answer::header(std::string_view name) const {
    const auto found =
        std::ranges::find_if(headers, [&](const auto& field) { return same_without_case(field.name, name); });
    if (found == headers.end()) {
        return std::nullopt;
    }
    return found->value;
}

Client::Client(Duration overall, Duration connect)
    : agent_(http_client::AgentSettings{.connect_limit = connect}), overall_(overall) {}

Client http() {
    return Client(std::chrono::seconds(120), std::chrono::seconds(5));
}

http_client::Request Client::limited(http_client::Request request) const {
    // Overwrites whatever the caller set, whereas the overall limit below is filled in only when
    // absent.
    request.redirects = 0;
    if (!request.limits.overall) {
        request.limits.overall = overall_;
    }
    return request;
}

std::expected<int, http_client::Error> Client::stream(http_client::Request request,
                                                      const http_client::BodyReader& reader) const {
    return agent_.stream(limited(std::move(request)), reader);
}

std::optional<Answer> Client::fetch(http_client::Request request) const {
    Answer answer;
    // Separates an exchange that failed before any head, which gives no answer at all, from one
    // that broke off later, which gives an answer marked interrupted.
    bool head_seen = false;
    bool full = false;
    const http_client::BodyReader collect{
        .head =
            [&](int status) {
                head_seen = true;
                answer.status = status;
                // Only a 2xx body is ever read; any other status says all there is to say.
                return status >= 200 && status <= 299;
            },
        .body =
            [&](std::string_view bytes) {
                // Leaves room for one byte past the bound, so that an overlong body can be told
                // from one of exactly max_body bytes. With max_body - 2 bytes held, at most 3 more
                // are taken, and the third stops the reading.
                const std::size_t room = max_body + 1 - answer.body.size();
                answer.body.append(bytes.substr(0, room));
                full = answer.body.size() > max_body;
                return !full;
            },
        .fields = [&](const std::vector<http_client::Header>& fields) { answer.headers = fields; },
    };
    const auto done = stream(std::move(request), collect);
    if (!head_seen) {
        return std::nullopt;
    }
    // Returning false from a callback, for a status outside 2xx or a full body, also ends the
    // exchange with an error. That is not an interruption: read_response judges such answers by
    // their status or size.
    const bool stopped_by_us = !done && done.error().kind == http_client::Error::Kind::stopped;
    answer.interrupted = !done && !stopped_by_us;
    return answer;
}

std::expected<std::string, std::string> read_response(const Answer& answer) {
    if (answer.status >= 200 && answer.status <= 299) {
        if (answer.interrupted) {
            return std::unexpected(
                "T3's response was interrupted. A launch may have succeeded; keep the same handoff request.");
        }
        // Tested before the UTF-8 check because a body cut at the bound may end inside a character
        // and would otherwise be reported as invalid text.
        if (answer.body.size() > max_body) {
            return std::unexpected("T3's response was too large.");
        }
        if (!varnel::text::is_valid_utf8(answer.body)) {
            return std::unexpected("T3 returned invalid text.");
        }
        return answer.body;
    }
    if (answer.status == 401 || answer.status == 403) {
        return std::unexpected("T3 denied access. Connect with approval-required access and refresh; do not "
                               "replay an uncertain handoff after changing authorization.");
    }
    if (answer.status >= 300 && answer.status <= 399) {
        return std::unexpected("T3 redirected the request. Use its direct external MCP URL; credentials are "
                               "never forwarded through redirects.");
    }
    return std::unexpected(fmt::format(
        "T3 returned HTTP {}. Check T3 Code and retry with the same handoff request.", answer.status));
}

std::expected<varnel::json::Value, std::string> json_response(const Answer& answer) {
    auto text = read_response(answer);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    auto value = varnel::json::parse(*text, {.quote_input = false});
    if (!value) {
        return std::unexpected("T3 returned invalid JSON.");
    }
    return std::move(*value);
}

} // namespace varnel_server::handoff::mcp
