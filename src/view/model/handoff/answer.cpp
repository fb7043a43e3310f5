/*
 * Turns the outcome of a handoff request into a record or a sentence to show. Drafts and launches
 * share one reading path, and a launch failure is then also sorted by whether it may be retried.
 */
#include "view/model/handoff/answer.hpp"

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace varnel_desktop::view::model::handoff {
namespace {

constexpr int bad_request = 400;
constexpr int content_too_large = 413;

bool success(int status) {
    return status >= 200 && status <= 299;
}

} // namespace

std::string refusal_text(int status, std::string_view body) {
    // Parsing without exceptions gives a discarded value for a malformed body, which is not an
    // object and so falls through to the status line: 503 with the body "busy" gives "Varnel
    // returned HTTP 503 Service Unavailable".
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_object()) {
        const auto error = json.find("error");
        if (error != json.end() && error->is_string()) {
            return error->get<std::string>();
        }
    }
    const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    return fmt::format("Varnel returned HTTP {} {}", status, std::string_view(reason.data(), reason.size()));
}

std::expected<records::HandoffDraft, std::string> draft_answer(const api::Outcome<api::Response>& outcome) {
    return read_answer(outcome, records::read_handoff_draft);
}

LaunchOutcome launch_answer(const api::Outcome<api::Response>& outcome) {
    auto read = read_answer(outcome, records::read_handoff_receipt);
    if (read) {
        return std::move(*read);
    }
    // The outcome is tested first because a request without an answer has no status. A 2xx answer
    // with an unreadable record also stays retryable.
    const bool refused_for_certain =
        outcome && (outcome->status == bad_request || outcome->status == content_too_large);
    return std::unexpected(
        LaunchError{.retryable = !refused_for_certain, .message = std::move(read.error())});
}

std::expected<void, std::string> remember_answer(const api::Outcome<api::Response>& outcome) {
    if (!outcome) {
        return std::unexpected(outcome.error().text);
    }
    if (!success(outcome->status)) {
        return std::unexpected(refusal_text(outcome->status, outcome->body));
    }
    // Any JSON value passes, even `null`, but an empty body fails.
    if (nlohmann::json::parse(outcome->body, nullptr, false).is_discarded()) {
        return std::unexpected(std::string("the server's answer is not JSON"));
    }
    return {};
}

} // namespace varnel_desktop::view::model::handoff
