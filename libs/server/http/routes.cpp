/*
 * Answers the health check and the general 404, and joins a header's values into one text. The
 * health handler takes the challenge out of the raw query, asks `auth::health_proof` for a proof
 * made with the app's token, and adds it to the JSON answer if there is one.
 */
#include "server/http/routes.hpp"

#include "server/auth.hpp"
#include "server/http/error.hpp"
#include "server/http/extract.hpp"

#include <nlohmann/json.hpp>

namespace varnel_server::http::routes {
namespace {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

// Writes compact JSON. Bytes that are not valid UTF-8 become U+FFFD, where the library's default
// would throw.
std::string dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The value of the first form pair named `challenge`, with escapes decoded and '+' read as a blank.
std::string challenge_of(std::string_view query) {
    // The '+' signs are replaced before the escapes are decoded. In the other order an escaped
    // plus, "%2B", would turn into a blank as well.
    const auto decode = [](std::string_view text) {
        std::string plus(text);
        for (char& c : plus) {
            if (c == '+') {
                c = ' ';
            }
        }
        return percent_decode(plus);
    };
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        const std::size_t eq = pair.find('=');
        // The name is decoded before it is compared, so "%63hallenge=x" counts too. A pair without
        // '=' gives an empty value.
        if (decode(pair.substr(0, eq)) == "challenge") {
            return eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
        }
    }
    return {};
}

} // namespace

asio::awaitable<Response> health(const App& app, Request& request) {
    const std::string challenge = challenge_of(raw_query(request).value_or(""));
    Json answer;
    answer["ok"] = true;
    answer["model"] = "loading";
    // Without a proof the field is left out and the answer is still 200.
    if (auto proof = auth::health_proof(app.token, challenge)) {
        answer["proof"] = std::move(*proof);
    }
    co_return Response::json(200, dump(answer));
}

asio::awaitable<Response> not_found(const App&, Request&) {
    co_return to_response(ApiError::not_found("not found"));
}

// Joins the values in their order, so "a" and "b" give "a, b". A missing header gives none, and so
// does a single value that fails `is_visible_ascii`: the others are not returned without it.
std::optional<std::string> routes(const Request& request, std::string_view name) {
    const auto values = request.header_values(name);
    if (values.empty()) {
        return std::nullopt;
    }
    std::string joined;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!is_visible_ascii(values[i])) {
            return std::nullopt;
        }
        if (i > 0) {
            joined += ", ";
        }
        joined += values[i];
    }
    return joined;
}

} // namespace varnel_server::http::routes
