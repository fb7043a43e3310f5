#pragma once
// How the drawer reads what the local server gave one of its requests: a 2xx status gives the expected
// record (or the reader's failure), any other status the `error` sentence of its JSON body, else
// "Varnel returned HTTP {code} {reason}"; a request that got no answer gives the client's own text.

#include "api/client.hpp"
#include "records/handoff_records.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace varnel_desktop::view::model::handoff {

using Receipt = records::HandoffReceipt;

// A launch that failed. `retryable` holds whenever the request may have reached T3, so that the attempt is
// kept and a retry sends it again; only a refusal with 400 or 413 launched nothing for certain.
struct LaunchError {
    bool retryable = true;
    std::string message;

    friend bool operator==(const LaunchError&, const LaunchError&) = default;
};

using LaunchOutcome = std::expected<Receipt, LaunchError>;

// The sentence of an answer with a status outside 200 to 299.
[[nodiscard]] std::string refusal_text(int status, std::string_view body);

// The record of a 2xx answer read by `reader`; the failure's text otherwise.
template <class T>
[[nodiscard]] std::expected<T, std::string> read_answer(const api::Outcome<api::Response>& outcome,
                                                        records::Decoded<T> (*reader)(std::string_view)) {
    if (!outcome) {
        return std::unexpected(outcome.error().text);
    }
    if (outcome->status < 200 || outcome->status > 299) {
        return std::unexpected(refusal_text(outcome->status, outcome->body));
    }
    auto read = reader(outcome->body);
    if (!read) {
        return std::unexpected(std::move(read.error().text));
    }
    return std::move(*read);
}

[[nodiscard]] std::expected<records::HandoffDraft, std::string>
draft_answer(const api::Outcome<api::Response>& outcome);
[[nodiscard]] LaunchOutcome launch_answer(const api::Outcome<api::Response>& outcome);
// The remember request's answer only has to be JSON.
[[nodiscard]] std::expected<void, std::string> remember_answer(const api::Outcome<api::Response>& outcome);

} // namespace varnel_desktop::view::model::handoff
