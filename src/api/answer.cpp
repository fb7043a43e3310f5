/*
 * Turns an answer with an error status into a failure whose text a describer makes from the body,
 * and passes every other outcome through untouched.
 */
#include "api/answer.hpp"

#include "common/json_reader.hpp"
#include "common/text.hpp"

namespace varnel_desktop::api {

Outcome<Response> failed(Outcome<Response> outcome, const Describe& describe) {
    if (!outcome || outcome->status < 400) {
        return outcome;
    }
    std::string body = std::move(outcome->body);
    // Bytes that aren't valid UTF-8 are dropped before `describe` runs, so it never sees them and
    // the failure never carries them.
    if (!varnel::text::is_valid_utf8(body)) {
        body.clear();
    }
    // The describer gets a copy, because the body itself moves into the failure below.
    std::string text = describe(body);
    return std::unexpected(Failure{.kind = Failure::Kind::http_status,
                                   .text = std::move(text),
                                   .status = outcome->status,
                                   .body = std::move(body)});
}

std::string server_error(std::string body) {
    const auto parsed = varnel::json::parse(body);
    // The `error` member must be a string: {"error": 5} gives back the whole body.
    if (parsed && parsed->is(varnel::json::Kind::object)) {
        if (const auto* error = parsed->find("error");
            error != nullptr && error->is(varnel::json::Kind::string)) {
            return error->text;
        }
    }
    return body;
}

std::string body_as_is(std::string body) {
    return body;
}

} // namespace varnel_desktop::api
