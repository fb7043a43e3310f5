/*
 * Builds the errors of Hermes requests and turns each into one sentence for the user. The
 * factories fill just the fields their kind needs, and text() picks the sentence by kind and reads
 * those same fields back, so a new kind needs a factory and a case that agree. from_http chooses
 * the kind for a failed HTTP request and takes the seconds from the limits that request was sent
 * with.
 */
#include "server/hermes/hermes_error.hpp"

#include "common/text.hpp"

#include <fmt/format.h>

namespace varnel_server::hermes {
namespace http = varnel::http_client;

namespace {

// The cast drops the fraction: a limit of 1.5 s gives 1, and one below a second gives 0, the same
// as no limit.
std::uint64_t whole_seconds(const std::optional<http::Duration>& limit) {
    return limit
               ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(*limit).count())
               : 0;
}

} // namespace

HermesError HermesError::transport(std::string label, std::string library_text) {
    return HermesError(Kind::transport, std::move(label), std::move(library_text));
}

HermesError HermesError::timed_out(std::string label, std::uint64_t seconds) {
    HermesError error(Kind::timed_out, std::move(label), {});
    error.seconds_ = seconds;
    return error;
}

HermesError HermesError::stalled(std::string label, std::uint64_t seconds) {
    HermesError error(Kind::stalled, std::move(label), {});
    error.seconds_ = seconds;
    return error;
}

HermesError HermesError::http_status(std::string label, std::uint16_t status, std::string excerpt) {
    HermesError error(Kind::http_status, std::move(label), std::move(excerpt));
    error.status_ = status;
    return error;
}

HermesError HermesError::chat(std::string text) {
    return HermesError(Kind::chat, "chat", std::move(text));
}

// The cause sits behind a pointer because a class cannot hold a member of its own type by value.
// Copies of the error share the one const cause.
HermesError HermesError::approval_failed(HermesError cause) {
    HermesError error(Kind::approval_failed, "approval", {});
    error.cause_ = std::make_shared<const HermesError>(std::move(cause));
    return error;
}

HermesError HermesError::unexpected(std::string reader_text) {
    return HermesError(Kind::unexpected, "chat", std::move(reader_text));
}

// The label stays empty because the sentence for this kind names no request.
HermesError HermesError::pool_task(std::string task_text) {
    return HermesError(Kind::pool_task, {}, std::move(task_text));
}

HermesError HermesError::bad_address(std::string address) {
    return HermesError(Kind::bad_address, {}, std::move(address));
}

std::string HermesError::text() const {
    // There is no default case, so a compiler can warn when a new kind has no sentence.
    switch (kind_) {
    case Kind::transport:
        return fmt::format("Hermes {}: {}", label_, detail_);
    case Kind::timed_out:
        return fmt::format("Hermes {}: timed out after {} s", label_, seconds_);
    case Kind::stalled:
        return fmt::format("Hermes {}: no progress for {} s", label_, seconds_);
    case Kind::http_status:
        return fmt::format("Hermes {}: HTTP {} {}", label_, status_, detail_);
    case Kind::chat:
        return fmt::format("Hermes chat: {}", detail_);
    case Kind::approval_failed:
        // This is the one kind that has a cause, so the pointer is set here. The cause's whole
        // sentence is nested: an approval request that timed out after 10 s ends in "couldn't
        // answer: Hermes approval: timed out after 10 s".
        return fmt::format("Hermes asked for approval and Varnel couldn't answer: {}", cause_->text());
    case Kind::unexpected:
        return fmt::format("Hermes chat: unexpected reply ({})", detail_);
    case Kind::pool_task:
        return fmt::format("Hermes: {}", detail_);
    case Kind::bad_address:
        return fmt::format("Hermes' address {} isn't an http(s) URL", varnel::text::quoted(detail_));
    }
    return detail_;
}

HermesError from_http(std::string label, const http::Error& error, const http::Limits& limits) {
    switch (error.kind) {
    case http::Error::Kind::overall_limit:
        return HermesError::timed_out(std::move(label), whole_seconds(limits.overall));
    case http::Error::Kind::read_limit:
        return HermesError::stalled(std::move(label), whole_seconds(limits.per_read));
    case http::Error::Kind::response_limit:
        // Waiting too long for the response reads as a timeout too, but with the seconds of its
        // own limit, not the overall one.
        return HermesError::timed_out(std::move(label), whole_seconds(limits.receive_response));
    // These kinds have no limit to report, so they leave the switch and keep the library's text.
    case http::Error::Kind::too_large:
    case http::Error::Kind::stopped:
    case http::Error::Kind::transport:
        break;
    }
    return HermesError::transport(std::move(label), error.text());
}

} // namespace varnel_server::hermes
