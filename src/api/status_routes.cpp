// The route calls that ask the server how it is: waiting approvals and the speech model.

#include "api/answer.hpp"
#include "api/route_call.hpp"
#include "api/routes.hpp"
#include "common/json_reader.hpp"

#include <fmt/format.h>

namespace varnel_desktop::api {
namespace {

namespace json = varnel::json;

// An answer rather than an error for both calls here: approvals_waiting takes it as none waiting,
// and speech goes on to ask `/health`.
constexpr int not_found = 404;

[[nodiscard]] Result<json::Value> parsed(const Response& answer) {
    auto value = json::parse(answer.body);
    if (!value) {
        return std::unexpected(value.error().to_string());
    }
    return std::move(*value);
}

// The speech status an older server's `/health` stands for: ready with its model, or still preparing.
SpeechStatus status_of_health(const json::Value& health) {
    // The kind is checked before `find`, so a body that is an array or a string counts as one that
    // names no model.
    const json::Value* model = health.is(json::Kind::object) ? health.find("model") : nullptr;
    // That server names its model "loading" until the model is there.
    if (model == nullptr || !model->is(json::Kind::string) || model->text == "loading") {
        return {};
    }
    return {.state = SpeechState::ready, .model = model->text};
}

// Asked without a token, unlike `/speech`. A status of 400 or more, or a body that is not JSON,
// becomes the error text instead of a status.
[[nodiscard]] Result<SpeechStatus> speech_of_older_server(std::string_view base) {
    const auto answer = failed(route::send(base, std::nullopt, route::Call{.path = "/health"}), server_error);
    if (!answer) {
        return std::unexpected(answer.error().text);
    }
    const auto health = parsed(*answer);
    if (!health) {
        return std::unexpected(health.error());
    }
    return status_of_health(*health);
}

} // namespace

// Counts the rows without reading them, so one with unknown or odd fields still counts as waiting.
Result<std::size_t> approvals_waiting(std::string_view base, const Token& token) {
    auto sent = route::send(base, token, route::Call{.path = "/approvals", .trim_base = true});
    // Has to come before `failed`, which would make an error of the 404 as of every status from
    // 400 up.
    if (sent && sent->status == not_found) {
        return 0;
    }
    const auto answer = failed(std::move(sent), server_error);
    if (!answer) {
        return std::unexpected(answer.error().text);
    }
    // `failed` lets statuses below 400 through, so a 204 or an unfollowed 302 ends here, as "HTTP
    // 204" or "HTTP 302".
    if (answer->status != 200) {
        return std::unexpected(fmt::format("HTTP {}", answer->status));
    }
    const auto listed = parsed(*answer);
    if (!listed) {
        return std::unexpected(listed.error());
    }
    const json::Value* approvals = listed->is(json::Kind::object) ? listed->find("approvals") : nullptr;
    if (approvals == nullptr || !approvals->is(json::Kind::array)) {
        return std::unexpected("not the list of approvals");
    }
    return approvals->elements.size();
}

Result<SpeechStatus> speech(std::string_view base, const Token& token) {
    auto sent = route::send(base, token, route::Call{.path = "/speech"});
    // Tested while the 404 is still an answer; after `failed` only its error would be left and
    // `/health` would not be asked.
    if (sent && sent->status == not_found) {
        return speech_of_older_server(base);
    }
    const auto answer = failed(std::move(sent), server_error);
    if (!answer) {
        return std::unexpected(answer.error().text);
    }
    const auto status = parsed(*answer);
    if (!status) {
        return std::unexpected(status.error());
    }
    return read_speech_status(*status);
}

} // namespace varnel_desktop::api
