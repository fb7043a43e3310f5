/*
 * Uploads a report and turns whatever comes back into an id or a sentence for the user. `send`
 * builds the request, fetches with the settings above it, and parses the body leniently; `outcome`
 * then decides by status first and looks into the body only where it needs the id or the server's
 * own error text. Nothing is retried, so a caller that wants another attempt has to call again.
 */
#include "diagnostics/report/send.hpp"

#include "account/addresses.hpp"
#include "api/client.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace varnel_desktop::diagnostics::report {
namespace {

using nlohmann::json;

// Far more than any answer the route gives; a longer one is not read.
constexpr std::size_t answer_limit = 1 << 20;

api::Settings upload_settings() {
    return {.connect_limit = std::chrono::seconds(30),
            .overall = std::chrono::seconds(30),
            .redirects = 0, // the token goes only where it was sent, never on to another address
            .error_statuses_fail = false,
            .longest_wait = std::nullopt};
}

// The pointer refers into `body` and is good only as long as that value lives unchanged. A missing
// key, a value that isn't a string and a body that isn't an object all give null.
const json* text_member(const json& body, const char* key) {
    if (!body.is_object()) {
        return nullptr;
    }
    const auto found = body.find(key);
    return found != body.end() && found->is_string() ? &*found : nullptr;
}

[[nodiscard]] std::expected<std::string, std::string> outcome(int status, const json& body,
                                                              const std::string& host) {
    switch (status) {
    case 200:
    case 201:
        // A success status alone isn't enough: without a text `id` there is nothing to hand back,
        // so the upload is reported as unconfirmed.
        if (const json* id = text_member(body, "id")) {
            return id->get<std::string>();
        }
        return std::unexpected(fmt::format("{} didn't say it got it.", host));
    case 401:
        return std::unexpected(fmt::format(
            "{} doesn't know this computer any more: sign in again in Settings \u2192 Secure Relay.", host));
    case 404:
    case 405:
        return std::unexpected(
            fmt::format("{} doesn't take diagnostics yet. Save the report to a file instead.", host));
    case 429:
        return std::unexpected(
            std::string("That's as many reports as this computer can send today. Try again "
                        "tomorrow, or save the report to a file."));
    default:
        break;
    }
    // Reached by statuses without a case of their own. A 400 with {"error":"too big"} gives
    // "refused it (too big)", while a 503 with no JSON, or with an empty error, gives "answered
    // 503".
    if (const json* error = text_member(body, "error");
        error && !error->get_ref<const std::string&>().empty()) {
        return std::unexpected(fmt::format("{} refused it ({}).", host, error->get<std::string>()));
    }
    return std::unexpected(fmt::format("{} answered {}.", host, status));
}

} // namespace

std::expected<std::string, std::string> send(const Report& report, const Target& target) {
    // Only the host goes into the messages; the full server address is used for the request.
    const std::string host = account::host_of(target.server);
    api::Request request;
    request.method = "POST";
    request.url = target.server + "/api/diagnostics";
    request.headers = {{"Authorization", "Bearer " + target.token},
                       {"Content-Type", "application/json; charset=utf-8"}};
    request.body = pretty(report);
    const api::Client client(upload_settings());
    const auto answer = client.fetch(std::move(request), {.max_body = answer_limit});
    if (!answer) {
        return std::unexpected(fmt::format("Couldn't reach {}: {}.", host, answer.error().text));
    }
    // Parsing with exceptions off marks a bad body as discarded instead of throwing. It is swapped
    // for null, so a 404 with an HTML page still gets its proper sentence.
    const json body = json::parse(answer->body, nullptr, false);
    return outcome(answer->status, body.is_discarded() ? json(nullptr) : body, host);
}

} // namespace varnel_desktop::diagnostics::report
