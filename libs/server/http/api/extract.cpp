/*
 * Takes what a handler needs out of a Request: the path id, the query text and the body, with
 * failures given as ready ApiError values. The body goes through `read`, which json_body_text and
 * Pcm::from call with their own limits. A body can be read only once, so a handler picks one of
 * these three and calls it once.
 */
#include "server/http/api/extract.hpp"

#include "common/encoding.hpp"
#include "common/text.hpp"

#include <fmt/format.h>

namespace varnel_server::http::api {
namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

} // namespace

std::expected<IdParam, ApiError> IdParam::from(const Request& request) {
    if (request.params.size() != 1) {
        return std::unexpected(ApiError::bad_request(
            fmt::format("Wrong number of path arguments. Expected 1 but got {}", request.params.size())));
    }
    // Decoding comes before the UTF-8 test because escapes can produce any byte: %FF is plain
    // ASCII in the path but not valid text once decoded.
    std::string id = varnel::encoding::percent_decode(request.params.front());
    if (!varnel::text::is_valid_utf8(id)) {
        return std::unexpected(ApiError::bad_request("Invalid URL: Invalid UTF-8 in `id`"));
    }
    return IdParam{std::move(id)};
}

// The view points into the request's own query string and is valid only while that stays
// unchanged.
std::optional<std::string_view> raw_query(const Request& request) {
    if (!request.query) {
        return std::nullopt;
    }
    return std::string_view(*request.query);
}

boost::asio::awaitable<std::expected<std::string, ApiError>> read(Request& request, std::size_t limit) {
    // A missing body counts as an empty one, not as a failure.
    if (request.body == nullptr) {
        co_return std::string();
    }
    auto body = co_await request.body->read(limit);
    if (!body) {
        co_return std::unexpected(ApiError::from(body.error()));
    }
    co_return std::move(*body);
}

bool is_json(std::string_view content_type) {
    const std::size_t semicolon = content_type.find(';');
    // Without a semicolon, substr takes the whole text. "Application/JSON; charset=utf-8" becomes
    // "application/json".
    const std::string essence = ascii_lower(varnel::text::trim(content_type.substr(0, semicolon)));
    if (!essence.starts_with("application/")) {
        return false;
    }
    if (essence == "application/json") {
        return true;
    }
    // "application/" and "+json" are 17 characters together, so the size test demands a name
    // between them: "application/+json" is refused.
    return essence.size() > 17 && essence.ends_with("+json");
}

boost::asio::awaitable<std::expected<std::string, ApiError>> json_body_text(Request& request) {
    const auto content_type = request.header("content-type");
    const bool marked_json = content_type && is_visible_ascii(*content_type) && is_json(*content_type);
    auto body = co_await read(request, json_body_limit);
    if (!body) {
        co_return body;
    }
    if (!marked_json && !body->empty()) {
        co_return std::unexpected(ApiError::not_json());
    }
    co_return body;
}

boost::asio::awaitable<std::expected<Pcm, ApiError>> Pcm::from(Request& request) {
    auto body = co_await read(request, pcm_body_limit);
    if (!body) {
        co_return std::unexpected(body.error());
    }
    // Each sample takes two bytes. An empty body has even length and passes as no samples.
    if (body->size() % 2 != 0) {
        co_return std::unexpected(ApiError::odd_pcm());
    }
    co_return Pcm{std::move(*body)};
}

} // namespace varnel_server::http::api
