#pragma once
// How handlers take their inputs: the path id, the query, and the body within its limit and content type.
// Each failure is an error answer given before the handler runs.

#include "server/http/api/api_error.hpp"
#include "server/http/api/message.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace varnel_server::http::api {

inline constexpr std::size_t json_body_limit = 65536;
inline constexpr std::size_t pcm_body_limit = 524288;

// The route's `{id}` segment, percent-decoded; its form is the handler's to judge.
struct IdParam {
    std::string id;
    [[nodiscard]] static std::expected<IdParam, ApiError> from(const Request& request);
};

// The query text after '?', or none when the target has no '?'.
std::optional<std::string_view> raw_query(const Request& request);

// The whole body as one byte string, or "body too large" as soon as more than `limit` bytes arrived, or the
// body time-out, or "cut short".
[[nodiscard]] boost::asio::awaitable<std::expected<std::string, ApiError>> read(Request& request,
                                                                                std::size_t limit);

// Whether a content type names JSON: application/json, or a structured type ending in +json.
bool is_json(std::string_view content_type);

// The bytes a JSON body record decodes from: the body when it is marked as JSON or empty (an empty body
// decodes as an empty object); a non-empty body of another type is refused, but only after it was read, so a
// body too large or stalled is reported as such whatever its type.
[[nodiscard]] boost::asio::awaitable<std::expected<std::string, ApiError>> json_body_text(Request& request);

// A JSON body decoded into its request record.
template <typename T> struct JsonBody {
    T value;
    [[nodiscard]] static boost::asio::awaitable<std::expected<JsonBody, ApiError>> from(Request& request) {
        auto text = co_await json_body_text(request);
        if (!text) {
            co_return std::unexpected(std::move(text.error()));
        }
        auto record = api::from_json<T>(*text);
        if (!record) {
            co_return std::unexpected(ApiError::invalid(record.error()));
        }
        co_return JsonBody{std::move(*record)};
    }
};

// The query decoded into the route's query record; a target without a query decodes as the empty text.
template <typename Q> struct Query {
    Q value;
    [[nodiscard]] static std::expected<Query, ApiError> from(const Request& request) {
        auto record = api::from_query<Q>(raw_query(request).value_or(""));
        if (!record) {
            return std::unexpected(ApiError::invalid(record.error()));
        }
        return Query{std::move(*record)};
    }
};

// 16-bit little-endian PCM samples; the content type is not looked at.
struct Pcm {
    std::string bytes;
    [[nodiscard]] static boost::asio::awaitable<std::expected<Pcm, ApiError>> from(Request& request);
};

} // namespace varnel_server::http::api
