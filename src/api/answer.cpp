#include "api/answer.hpp"

#include "common/json_reader.hpp"
#include "common/text.hpp"

namespace varnel_desktop::api {

Result<Response> failed(Result<Response> outcome, const Describe& describe) {
    if (!outcome || outcome->status < 400) {
        return outcome;
    }
    std::string body = std::move(outcome->body);
    if (!varnel::text::is_valid_utf8(body)) {
        body.clear();
    }
    return std::unexpected(describe(std::move(body)));
}

std::string server_error(std::string body) {
    const auto parsed = varnel::json::parse(body);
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
