/*
 * Settles whether an update may go in now by asking the relay link first and the local server only
 * when the link is quiet, returning at the first answer that decides.
 */
#include "agent/update/idle.hpp"

#include "api/proof.hpp"
#include "api/routes.hpp"
#include "relay/shared.hpp"

#include <algorithm>

namespace varnel_desktop::agent::update {

Verdict idle_now(const relay::Shared& shared, std::string_view server_url) {
    if (auto busy = shared.in_flight()) {
        return Busy{std::move(*busy)};
    }
    const auto token = api::proven_token(server_url);
    if (!token) {
        return Unreachable{token.error().text};
    }
    const auto captures = api::captures(server_url, *token);
    if (!captures) {
        return Unreachable{captures.error()};
    }
    // Both answers are fetched before either is judged, so a failure here gives Unreachable even
    // when a capture is already known to be recording.
    const auto approvals = api::approvals_waiting(server_url, *token);
    if (!approvals) {
        return Unreachable{approvals.error()};
    }
    const auto recording = [](const api::Capture& capture) {
        const auto status = capture.status.known();
        return status == api::CaptureStatus::recording || status == api::CaptureStatus::finalizing;
    };
    if (std::ranges::any_of(*captures, recording)) {
        return Busy{std::string(recording_in_flight)};
    }
    const auto pending = [](const api::Capture& capture) {
        return capture.reply_status.known() == api::ReplyStatus::pending;
    };
    // A waiting approval counts as an unfinished reply and reports the same sentence.
    if (std::ranges::any_of(*captures, pending) || *approvals > 0) {
        return Busy{std::string(reply_in_flight)};
    }
    return Idle{};
}

} // namespace varnel_desktop::agent::update
