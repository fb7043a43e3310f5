#include "server/http/error.hpp"

#include <nlohmann/json.hpp>

namespace varnel_server::http {

ApiError ApiError::from(BodyFailure failure) {
    switch (failure) {
    case BodyFailure::too_large:
        return too_large();
    case BodyFailure::stopped:
        return body_timeout();
    case BodyFailure::cut_short:
        return cut_short();
    }
    return cut_short();
}

Response to_response(const ApiError& error) {
    nlohmann::ordered_json body;
    body["error"] = error.text();
    // A text is never refused for a stray byte: it is answered with U+FFFD in its place.
    Response response = Response::json(
        error.status(), body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    if (error.status() >= 500 && error.status() <= 599) {
        response.failure = ServerFailure{error.text()};
    }
    return response;
}

} // namespace varnel_server::http
